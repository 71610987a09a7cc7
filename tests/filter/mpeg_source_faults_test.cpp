// Every allocation of Load, GetCurFile and the pin's type made to fail in turn: each failure is
// reported, nothing leaks (LSan), and a failed Load leaves the filter as it was, so that a later Load of
// an MPEG file still finds MPEG frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "filter_test_support.h"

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
  Ref<IPin> pin = OutputPin(pFilter);
  if (!pin) return false;
  CMediaType mt;
  return Stream(pin.get())->GetMediaType(&mt) == S_OK && IsEqualGUID(mt.subtype, SubtypeOfTag(0x55));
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
        Ref<IBaseFilter> filter = NewFilter();
        Ref<IFileSourceFilter> source = FileSource(filter.get());
        Arm(seam, n);
        const HRESULT hr = source->Load(mp3.c_str(), c.pmt);
        Disarm();
        if (hr == S_OK) break;
        ++failures;
        // E_FAIL where the platform can't open the file for want of memory.
        ASSERT_TRUE(hr == E_OUTOFMEMORY || hr == E_FAIL) << std::hex << hr;
        EXPECT_FALSE(OutputPin(filter.get()));
        LPOLESTR pszName = nullptr;
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(source->GetCurFile(&pszName, &mt), S_OK);
        EXPECT_EQ(std::wstring(pszName), L"");
        EXPECT_TRUE(IsEqualGUID(mt.majortype, GUID_NULL));
        CoTaskMemFree(pszName);
        FreeMediaType(mt);
        // The failed Load left no PCM format behind.
        ASSERT_EQ(source->Load(mp3.c_str(), nullptr), S_OK);
        EXPECT_TRUE(OffersLayer3(filter.get()));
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
  Ref<IBaseFilter> filter = LoadedFilter(dir / "a.mp3", &layer3);
  Ref<IPin> pin = OutputPin(filter.get());
  for (long n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    LPOLESTR pszName = nullptr;
    AM_MEDIA_TYPE mt{};
    Arm(Seam::TaskMemory, n);
    EXPECT_EQ(FileSource(filter.get())->GetCurFile(&pszName, &mt), S_OK);
    Disarm();
    // The name or the block is missing, the rest is there.
    EXPECT_EQ(pszName == nullptr, n == 1);
    EXPECT_EQ(mt.pbFormat == nullptr, n == 2);
    EXPECT_TRUE(IsEqualGUID(mt.subtype, SubtypeOfTag(0x55)));
    CoTaskMemFree(pszName);
    FreeMediaType(mt);

    CMediaType offered;
    Arm(Seam::TaskMemory, n);
    const HRESULT hr = Stream(pin.get())->GetMediaType(&offered);
    Disarm();
    EXPECT_EQ(hr, n == 1 ? E_OUTOFMEMORY : S_OK);
  }
}

}  // namespace
}  // namespace quorvel::test
