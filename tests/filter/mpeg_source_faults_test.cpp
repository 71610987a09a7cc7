// Every allocation of Load, GetCurFile and the pin's type made to fail in turn: each failure is
// reported, nothing leaks (LSan), and a failed Load leaves the filter as it was, so that a later Load of
// an MPEG file still finds MPEG frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "filter_test_support.h"
#include "platform/native/file_faults.h"

namespace {

long g_allocations = 0;
long g_failAt = 0;  // 0: off

void* Allocate(std::size_t size, bool nothrow) {
  if (nothrow && g_failAt != 0 && ++g_allocations == g_failAt) return nullptr;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr && !nothrow) std::abort();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size, false); }
void* operator new[](std::size_t size) { return Allocate(size, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, true); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, true); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace quorvel::test {
namespace {

enum class Seam { NothrowNew, TaskMemory };

void Arm(Seam seam, long n) {
  if (seam == Seam::NothrowNew) {
    g_allocations = 0;
    g_failAt = n;
  } else {
    quorvel::platform::FailTaskMemAllocationAt(static_cast<std::uint64_t>(n));
  }
}

void Disarm() {
  g_failAt = 0;
  quorvel::platform::FailTaskMemAllocationAt(0);
}

// The filter offers the MPEG Layer III type: its reader searched the file for frames.
bool OffersLayer3(IBaseFilter* pFilter) {
  ComPtr<IPin> pin = OutputPin(pFilter);
  if (!pin) return false;
  CMediaType mt;
  return Stream(pin.Get())->GetMediaType(&mt) == S_OK && IsEqualGUID(mt.subtype, SubtypeOfTag(0x55));
}

TEST(MpegSourceFaults, FailedAllocationsInLoadChangeNothing) {
  TempDir dir;
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 40);
  const std::wstring mp3 = Wide(dir / "a.mp3");
  const CMediaType pcm = PcmType(44100, 2, 16);
  CMediaType layer3 = TypeOf(MEDIATYPE_Audio, SubtypeOfTag(0x55), FORMAT_WaveFormatEx);
  layer3.AllocFormatBuffer(30);

  struct Case {
    const char* name;
    const AM_MEDIA_TYPE* pmt;
  };
  const Case cases[] = {{"no type", nullptr}, {"PCM type", &pcm}, {"Layer III type", &layer3}};
  for (Seam seam : {Seam::NothrowNew, Seam::TaskMemory}) {
    for (const Case& c : cases) {
      int failures = 0;
      for (long n = 1; n < 100; ++n) {
        SCOPED_TRACE(std::string(c.name) + (seam == Seam::NothrowNew ? ", new #" : ", task memory #") +
                     std::to_string(n));
        ComPtr<IBaseFilter> filter = NewFilter();
        ComPtr<IFileSourceFilter> source = FileSource(filter.Get());
        Arm(seam, n);
        const HRESULT hr = source->Load(mp3.c_str(), c.pmt);
        Disarm();
        if (hr == S_OK) break;
        ++failures;
        // E_FAIL where the platform can't open the file for want of memory.
        ASSERT_TRUE(hr == E_OUTOFMEMORY || hr == E_FAIL) << std::hex << hr;
        EXPECT_FALSE(OutputPin(filter.Get()));
        LPOLESTR pszName = nullptr;
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(source->GetCurFile(&pszName, &mt), S_OK);
        EXPECT_EQ(std::wstring(pszName), L"");
        EXPECT_TRUE(IsEqualGUID(mt.majortype, GUID_NULL));
        CoTaskMemFree(pszName);
        FreeMediaType(mt);
        // The failed Load left no PCM format behind.
        ASSERT_EQ(source->Load(mp3.c_str(), nullptr), S_OK);
        EXPECT_TRUE(OffersLayer3(filter.Get()));
      }
      // Without a type to copy, Load takes no task memory.
      if (seam == Seam::NothrowNew || c.pmt != nullptr) EXPECT_GT(failures, 0) << c.name << ": nothing failed";
    }
  }
}

TEST(MpegSourceFaults, FailedAllocationsInGetCurFileAndTheOfferedType) {
  TempDir dir;
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 40);
  CMediaType layer3 = TypeOf(MEDIATYPE_Audio, SubtypeOfTag(0x55), FORMAT_WaveFormatEx);
  layer3.AllocFormatBuffer(30);
  ComPtr<IBaseFilter> filter = LoadedFilter(dir / "a.mp3", &layer3);
  ComPtr<IPin> pin = OutputPin(filter.Get());
  for (long n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    LPOLESTR pszName = nullptr;
    AM_MEDIA_TYPE mt{};
    Arm(Seam::TaskMemory, n);
    EXPECT_EQ(FileSource(filter.Get())->GetCurFile(&pszName, &mt), S_OK);
    Disarm();
    // The name or the block is missing, the rest is there.
    EXPECT_EQ(pszName == nullptr, n == 1);
    EXPECT_EQ(mt.pbFormat == nullptr, n == 2);
    EXPECT_TRUE(IsEqualGUID(mt.subtype, SubtypeOfTag(0x55)));
    CoTaskMemFree(pszName);
    FreeMediaType(mt);

    CMediaType offered;
    Arm(Seam::TaskMemory, n);
    const HRESULT hr = Stream(pin.Get())->GetMediaType(&offered);
    Disarm();
    EXPECT_EQ(hr, n == 1 ? E_OUTOFMEMORY : S_OK);
  }
}

}  // namespace
}  // namespace quorvel::test

namespace quorvel::test {
namespace {

using quorvel::platform::FileCall;

// Fills one 8192-byte sample: "start-end bytes" or "end".
std::string Fill(CMpegSourceStream* pStream, std::vector<BYTE>* pData = nullptr) {
  FakeSample sample(8192);
  if (pStream->FillBuffer(&sample) == S_FALSE) return "end";
  if (pData != nullptr) pData->assign(sample.m_buffer.begin(), sample.m_buffer.begin() + sample.m_length);
  return std::to_string(sample.m_start) + "-" + std::to_string(sample.m_end) + " " + std::to_string(sample.m_length);
}

TEST(MpegSourceFaults, ReadFaultsWhileStreaming) {
  TempDir dir;
  WriteFrames(dir / "a.mp3", kMpeg1L3_128k_44100, 400);  // 166800 bytes, 10 whole seconds
  const std::vector<std::uint8_t> bytes = ReadBytes(dir / "a.mp3");
  ComPtr<IBaseFilter> filter = LoadedFilter(dir / "a.mp3");
  ComPtr<IPin> pin = OutputPin(filter.Get());
  CMpegSourceStream* pStream = Stream(pin.Get());
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(pin->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()), S_OK);

  quorvel::platform::ResetFileFaults();
  ASSERT_EQ(pStream->OnThreadCreate(), S_OK);
  pStream->OnThreadStartPlay();
  EXPECT_EQ(Fill(pStream), "0-5120000 8192");

  // A short read is a short sample, timed by its bytes: 100 bytes play 62500 units.
  quorvel::platform::ShortenRead(quorvel::platform::FileCallCount(FileCall::ReadFile) + 1, 100);
  EXPECT_EQ(Fill(pStream), "5120000-5182500 100");

  // A failed read ends the stream quietly and leaves the file open: a seek reads on from there.
  quorvel::platform::FailFileCall(FileCall::ReadFile, quorvel::platform::FileCallCount(FileCall::ReadFile) + 1);
  EXPECT_EQ(Fill(pStream), "end");
  const std::uint64_t opens = quorvel::platform::FileCallCount(FileCall::CreateFile);
  REFERENCE_TIME start = 50000000;
  ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  pStream->OnThreadStartPlay();
  std::vector<BYTE> data;
  EXPECT_EQ(Fill(pStream, &data), "0-5120000 8192");
  EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + 83400));
  EXPECT_EQ(quorvel::platform::FileCallCount(FileCall::CreateFile), opens) << "no reopen";

  // A file that can't be opened again at the next start: the stream ends, and a later start, with the
  // file readable again, streams.
  EXPECT_EQ(pStream->OnThreadDestroy(), S_OK);
  quorvel::platform::FailFileCall(FileCall::CreateFile, quorvel::platform::FileCallCount(FileCall::CreateFile) + 1);
  ASSERT_EQ(pStream->OnThreadCreate(), S_OK);
  pStream->OnThreadStartPlay();
  EXPECT_EQ(Fill(pStream), "end");
  EXPECT_EQ(Fill(pStream, &data), "0-5120000 8192");
  // The stream stood at 5.512 s, which the reader places at the whole seconds.
  EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + 83400));
  EXPECT_EQ(pStream->OnThreadDestroy(), S_OK);
  quorvel::platform::ResetFileFaults();
}

}  // namespace
}  // namespace quorvel::test
