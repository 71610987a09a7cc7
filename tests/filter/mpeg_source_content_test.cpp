// The filter's content properties: the tags of the loaded file through IAMMediaContent, one tag kind
// standing in where another is silent, and what a filter without a file or a file without tags says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter_test_support.h"
#include "support/mpeg_bytes.h"

namespace quorvel::test {
namespace {

using craft::Bytes;

void AppendText(Bytes& bytes, const std::string& text) { bytes.insert(bytes.end(), text.begin(), text.end()); }

// An ID3v2.3 tag of Latin-1 text frames.
Bytes Id3v23(const std::vector<std::pair<std::string, std::string>>& frames) {
  Bytes body;
  for (const auto& [id, text] : frames) {
    AppendText(body, id);
    const std::size_t at = body.size();
    body.resize(at + 7, 0);  // size, flags and the Latin-1 encoding byte
    craft::Put(body, at, text.size() + 1, 4);
    AppendText(body, text);
  }
  Bytes tag = craft::Id3Of(static_cast<std::uint32_t>(body.size() + 10));
  craft::Append(tag, body);
  return tag;
}

BSTR Get(IAMMediaContent* pContent, HRESULT (STDMETHODCALLTYPE IAMMediaContent::*get)(BSTR*), HRESULT* phr) {
  BSTR bstr = reinterpret_cast<BSTR>(0x1);
  *phr = (pContent->*get)(&bstr);
  return bstr;
}

std::wstring Text(IAMMediaContent* pContent, HRESULT (STDMETHODCALLTYPE IAMMediaContent::*get)(BSTR*)) {
  HRESULT hr = E_FAIL;
  BSTR bstr = Get(pContent, get, &hr);
  if (hr != S_OK) return L"<" + std::to_wstring(static_cast<unsigned long>(hr)) + L">";
  std::wstring text(bstr, SysStringLen(bstr));
  SysFreeString(bstr);
  return text;
}

TEST(MpegSourceContent, TagsOfTheLoadedFile) {
  TempDir dir;
  // ID3v2 gives the title and artist; APEv2 the album; ID3v1 the comment, and a title that loses.
  Bytes file = Id3v23({{"TIT2", "Song"}, {"TPE1", "Artist"}});
  craft::Append(file, craft::Frames(kMpeg1L3_128k_44100.header, 50));
  Bytes item = {5, 0, 0, 0, 0, 0, 0, 0};
  AppendText(item, "Album");
  item.push_back(0);
  AppendText(item, "Disc1");
  Bytes footer;
  AppendText(footer, "APETAGEX");
  footer.insert(footer.end(), {0xD0, 0x07, 0, 0, static_cast<BYTE>(item.size() + 32), 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
  footer.resize(32, 0);
  craft::Append(file, item);
  craft::Append(file, footer);
  Bytes v1(128, 0);
  std::copy_n("TAGOld title", 12, v1.begin());
  std::copy_n("A comment", 9, v1.begin() + 97);
  craft::Append(file, v1);
  WriteBytes(dir / "tagged.mp3", file);

  ComPtr<IBaseFilter> filter = LoadedFilter(dir / "tagged.mp3");
  ComPtr<IAMMediaContent> content;
  ASSERT_EQ(filter->QueryInterface(IID_IAMMediaContent, content.PutVoid()), S_OK);
  EXPECT_EQ(Text(content.Get(), &IAMMediaContent::get_Title), L"Song");
  EXPECT_EQ(Text(content.Get(), &IAMMediaContent::get_AuthorName), L"Artist");
  EXPECT_EQ(Text(content.Get(), &IAMMediaContent::get_Description), L"Disc1") << "the album";
  EXPECT_EQ(Text(content.Get(), &IAMMediaContent::get_MoreInfoText), L"A comment");

  const std::wstring notFound = L"<" + std::to_wstring(static_cast<unsigned long>(VFW_E_NOT_FOUND)) + L">";
  for (auto get : {&IAMMediaContent::get_Copyright, &IAMMediaContent::get_Rating, &IAMMediaContent::get_BaseURL,
                   &IAMMediaContent::get_LogoURL, &IAMMediaContent::get_MoreInfoURL}) {
    HRESULT hr = S_OK;
    EXPECT_EQ(Get(content.Get(), get, &hr), nullptr);
    EXPECT_EQ(hr, VFW_E_NOT_FOUND);
  }
  EXPECT_EQ(content->get_Title(nullptr), E_POINTER);
  UINT count = 7;
  EXPECT_EQ(content->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(content->Invoke(0, IID_NULL, 0, 0, nullptr, nullptr, nullptr, nullptr), E_NOTIMPL);

  // A new filter, and a file without tags, have no properties to give.
  WriteFrames(dir / "plain.mp3", kMpeg1L3_128k_44100, 50);
  for (ComPtr<IBaseFilter> other : {NewFilter(), LoadedFilter(dir / "plain.mp3")}) {
    ComPtr<IAMMediaContent> none;
    ASSERT_EQ(other->QueryInterface(IID_IAMMediaContent, none.PutVoid()), S_OK);
    EXPECT_EQ(Text(none.Get(), &IAMMediaContent::get_Title), notFound);
    EXPECT_EQ(Text(none.Get(), &IAMMediaContent::get_AuthorName), notFound);
  }
}

}  // namespace
}  // namespace quorvel::test
