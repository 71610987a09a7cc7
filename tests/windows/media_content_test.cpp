// A player reading the file's tags in the real graph manager: the file loaded into our source inside
// the graph, rendered through the runtime's decoder, and the tags asked for as a player asks: of the
// graph first, then of each filter the graph holds.
#include "platform/windows_api.h"
#include "windows/module_under_test.h"
#include "windows/wine_graph.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::wintest {
namespace {

// The tags of the first object that answers IAMMediaContent with a title.
struct Found {
  std::wstring where;
  std::wstring title, author, description, copyright, moreInfo;
};

std::wstring Property(IAMMediaContent* pContent, HRESULT (STDMETHODCALLTYPE IAMMediaContent::*get)(BSTR*)) {
  BSTR bstr = nullptr;
  std::wstring text;
  if ((pContent->*get)(&bstr) == S_OK && bstr != nullptr) text.assign(bstr, SysStringLen(bstr));
  SysFreeString(bstr);
  return text;
}

bool Read(IUnknown* pObject, const wchar_t* where, Found* pFound) {
  ComPtr<IAMMediaContent> content;
  if (FAILED(pObject->QueryInterface(IID_IAMMediaContent, content.PutVoid())) || !content) return false;
  Found found{where};
  found.title = Property(content.Get(), &IAMMediaContent::get_Title);
  if (found.title.empty()) return false;
  found.author = Property(content.Get(), &IAMMediaContent::get_AuthorName);
  found.description = Property(content.Get(), &IAMMediaContent::get_Description);
  found.copyright = Property(content.Get(), &IAMMediaContent::get_Copyright);
  found.moreInfo = Property(content.Get(), &IAMMediaContent::get_MoreInfoText);
  *pFound = found;
  return true;
}

TEST(MediaContent, APlayerReadsTheTagsThroughTheGraph) {
  ComApartment com;
  ASSERT_TRUE(SUCCEEDED(com.result()));
  WineGraph graph;
  ASSERT_EQ(graph.status(), S_OK);
  ASSERT_EQ(graph.Load(MediaPath(L"tagged.mp3")), S_OK);
  // Rendered as a player renders it: the graph picks the decoder and the output.
  ASSERT_TRUE(SUCCEEDED(graph.graph()->Render(graph.SourcePin().Get())));

  Found found;
  bool bFound = Read(graph.graph(), L"the graph", &found);
  if (!bFound) {
    ComPtr<IEnumFilters> filters;
    ASSERT_EQ(graph.graph()->EnumFilters(filters.Put()), S_OK);
    for (;;) {
      ComPtr<IBaseFilter> filter;
      if (filters->Next(1, filter.Put(), nullptr) != S_OK) break;
      if (Read(filter.Get(), L"a filter of the graph", &found)) {
        bFound = true;
        EXPECT_EQ(filter.Get(), graph.source()) << "the tags come from our source";
        break;
      }
    }
  }
  ASSERT_TRUE(bFound);
  std::printf("tags read from %ls\n", found.where.c_str());
  EXPECT_EQ(found.title, L"Quorvel Tone");
  EXPECT_EQ(found.author, L"The Testers");
  EXPECT_EQ(found.description, L"Fixtures") << "the album";
  EXPECT_EQ(found.moreInfo, L"made by lame");
  EXPECT_EQ(found.copyright, L"");
}

}  // namespace
}  // namespace quorvel::wintest
