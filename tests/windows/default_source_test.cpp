// `quorvel register --default-source` under the real runtime: the system's own graph builder
// (RenderFile) and the MCI "mpegvideo" device then play MPEG audio files through our filter, in real
// time to their end, and `unregister --default-source` leaves the media type keys exactly as they were.
// The tests run in order: the first looks at the system as it comes, the second makes the change, the
// last undoes it.
#include "platform/windows_api.h"
#include "windows/module_under_test.h"
#include "windows/win_process.h"
#include "windows/wine_graph.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::wintest {
namespace {

using Clock = std::chrono::steady_clock;

// The media fixture's files: one behind an ID3v2 tag, one that starts with a Layer II frame (and whose
// extension has no key of its own in this runtime), each 3 s long.
struct PlayedFile {
  const wchar_t* name;
  double seconds;
};
const PlayedFile kFiles[] = {
    {L"l3_128k_44100_2.mp3", 3.0},
    {L"l2_192k_48000_2.mp2", 3.0},
};

// Every kind of MPEG audio file of the fixture, and whether the default source should be ours: what the
// pin offers a type for is ours, and so is every tagged file (no pattern sees past a tag; in the
// default-source role the pin describes MPEG-2 and 2.5 Layers I and II too); the untagged MPEG-2 and 2.5
// Layers I and II stay with the system's source. Each that the system played before the change must
// play after it; those that only the role's type serves are played to their end as well.
struct CorpusFile {
  const wchar_t* name;
  bool ours;
  double playSeconds;  // 0: the graph is built, not run
};
const CorpusFile kCorpus[] = {
    {L"l3_128k_44100_2.mp3", true, 0},        // MPEG-1 Layer III CBR behind an ID3v2 tag
    {L"l3_256k_44100_2.mp3", true, 0},        // untagged, lame's Info frame
    {L"l3_vbr_44100_2.mp3", true, 0},         // Xing VBR
    {L"l3_64k_22050_1.mp3", true, 0},         // MPEG-2 Layer III
    {L"l3_vbr_22050_1_tag.mp3", true, 0},     // MPEG-2 Layer III VBR, tagged
    {L"l3_32k_11025_1.mp3", true, 0},         // MPEG-2.5 Layer III
    {L"l3_vbr_8000_1_tag.mp3", true, 0},      // MPEG-2.5 Layer III VBR, tagged
    {L"l2_192k_48000_2.mp2", true, 0},        // MPEG-1 Layer II
    {L"l2_192k_48000_2_tag.mp2", true, 0},    // tagged
    {L"l2_64k_22050_1.mp2", false, 0},        // MPEG-2 Layer II: no type of ours
    {L"l2_64k_22050_1_tag.mp2", true, 3.0},   // tagged: the role's type
    {L"l2_32k_11025_2_tag.mp2", true, 1.5},   // MPEG-2.5 Layer II, tagged: the role's type
    {L"l1_128k_44100_2.mp1", true, 0},        // MPEG-1 Layer I
    {L"l1_128k_44100_2_tag.mp1", true, 0},    // tagged
    {L"l1_64k_22050_2_tag.mp1", true, 1.5},   // MPEG-2 Layer I, tagged: the role's type
    {L"l1_32k_11025_2.mp1", false, 0},        // MPEG-2.5 Layer I: no type of ours
};

std::wstring TempFile(const wchar_t* name) {
  WCHAR dir[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, dir);
  return std::wstring(dir, n) + name;
}

// What `reg export` writes for the media type keys (UTF-16 text), or a note that it failed.
std::string ExportMediaTypeKeys(const wchar_t* file) {
  const std::wstring path = TempFile(file);
  DeleteFileW(path.c_str());
  if (RunProcess(L"reg.exe export \"HKCR\\Media Type\" \"" + path + L"\" /y") != 0) return "<reg export failed>";
  const std::vector<std::uint8_t> bytes = ReadHostFile(path);
  return std::string(bytes.begin(), bytes.end());
}

bool KeyExists(const wchar_t* path) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

int Quorvel(const std::wstring& args) { return RunProcess(L"\"" + CommandPath() + L"\" " + args); }

// The class of each filter in the graph.
std::vector<CLSID> FilterClasses(IGraphBuilder* graph) {
  std::vector<CLSID> classes;
  ComPtr<IEnumFilters> filters;
  if (FAILED(graph->EnumFilters(filters.Put()))) return classes;
  ComPtr<IBaseFilter> filter;
  while (filters->Next(1, filter.Put(), nullptr) == S_OK) {
    CLSID clsid = CLSID_NULL;
    if (SUCCEEDED(filter->GetClassID(&clsid))) classes.push_back(clsid);
  }
  return classes;
}

// {4C2B79EE-CE07-4DEF-BA3F-EF899BE4E6B0}: the class the graph builder creates us under as the default source.
const CLSID kDefaultSourceClass = {0x4C2B79EE, 0xCE07, 0x4DEF, {0xBA, 0x3F, 0xEF, 0x89, 0x9B, 0xE4, 0xE6, 0xB0}};

bool HasOurFilter(const std::vector<CLSID>& classes) {
  for (const CLSID& clsid : classes) {
    if (IsEqualGUID(clsid, CLSID_MpegSourceFilter) || IsEqualGUID(clsid, kDefaultSourceClass)) return true;
  }
  return false;
}

// Runs a built graph to its end on the graph's clock: EC_COMPLETE, not faster than the sound and not
// stuck far beyond its end.
void PlayToTheEnd(IGraphBuilder* graph, double seconds) {
  auto control = ComPtr<IGraphBuilder>::Share(graph).As<IMediaControl>(IID_IMediaControl);
  auto events = ComPtr<IGraphBuilder>::Share(graph).As<IMediaEvent>(IID_IMediaEvent);
  ASSERT_TRUE(control && events);
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  long code = 0;
  ASSERT_EQ(events->WaitForCompletion(30000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(elapsed, seconds * 0.8);
  EXPECT_LE(elapsed, seconds + 10.0);
  control->Stop();
}

class DefaultSource : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override {
    CoFreeUnusedLibrariesEx(0, 0);
    CoUninitialize();
  }

  static std::string s_before;  // the media type keys as the system came
  static std::vector<bool> s_playedBefore;  // of kCorpus, what RenderFile built a graph for before
};
std::string DefaultSource::s_before;
std::vector<bool> DefaultSource::s_playedBefore;

// Without the change the runtime takes its own reader for these files: what the next test sees is the
// change's doing.
TEST_F(DefaultSource, TheSystemComesWithItsOwnSource) {
  s_before = ExportMediaTypeKeys(L"quorvel-media-type-before.reg");
  const std::string wideName("E\0x\0t\0e\0n\0s\0i\0o\0n\0s\0", 20);  // reg export writes UTF-16
  ASSERT_NE(s_before.find(wideName), std::string::npos) << s_before.size() << " bytes, no Extensions key";
  ASSERT_FALSE(KeyExists(L"CLSID\\{8718CD29-CD5C-421F-B19A-37DC8FBA5027}\\DefaultSource"));
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(graph.Put())),
            S_OK);
  ASSERT_EQ(graph->RenderFile(MediaPath(kFiles[0].name).c_str(), nullptr), S_OK);
  EXPECT_FALSE(HasOurFilter(FilterClasses(graph.Get())));
  for (const CorpusFile& file : kCorpus) {
    ComPtr<IGraphBuilder> other;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(other.Put())),
              S_OK);
    s_playedBefore.push_back(other->RenderFile(MediaPath(file.name).c_str(), nullptr) == S_OK);
  }
}

// As the default source we take the files we play and leave the others to the system's source, so each
// file the system played before still renders, through us or through it.
TEST_F(DefaultSource, EveryFileThatPlayedBeforeStillPlaysThroughUsOrTheSystem) {
  ASSERT_EQ(s_playedBefore.size(), std::size(kCorpus)) << "the first test of this suite did not run";
  ASSERT_EQ(Quorvel(L"register --module \"" + ModulePath() + L"\" --default-source"), 0);
  for (size_t i = 0; i < std::size(kCorpus); ++i) {
    const CorpusFile& file = kCorpus[i];
    SCOPED_TRACE(std::string(file.name, file.name + wcslen(file.name)));
    std::printf("%ls: %s before the change\n", file.name, s_playedBefore[i] ? "played" : "did not play");
    if (!s_playedBefore[i]) continue;  // the system had no chain for it: nothing to keep
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(graph.Put())),
              S_OK);
    const HRESULT hr = graph->RenderFile(MediaPath(file.name).c_str(), nullptr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(HasOurFilter(FilterClasses(graph.Get())), file.ours);
    if (hr == S_OK && file.playSeconds > 0) PlayToTheEnd(graph.Get(), file.playSeconds);
  }
}

TEST_F(DefaultSource, RenderFileBuildsTheGraphFromOurFilterAndPlaysToTheEnd) {
  ASSERT_EQ(Quorvel(L"register --module \"" + ModulePath() + L"\" --default-source"), 0);
  for (const PlayedFile& file : kFiles) {
    SCOPED_TRACE(std::string(file.name, file.name + wcslen(file.name)));
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(graph.Put())),
              S_OK);
    ASSERT_EQ(graph->RenderFile(MediaPath(file.name).c_str(), nullptr), S_OK);
    const std::vector<CLSID> classes = FilterClasses(graph.Get());
    EXPECT_TRUE(HasOurFilter(classes)) << classes.size() << " filters, none of them ours";
    EXPECT_GE(classes.size(), 3u) << "source, decoder, renderer";

    PlayToTheEnd(graph.Get(), file.seconds);
  }
}

// The old programs' way: the MCI device plays the file through a graph of its own in this process, so
// our module is loaded while it plays and the play takes the file's length.
TEST_F(DefaultSource, MciPlaysTheFileThroughOurFilter) {
  CoFreeUnusedLibrariesEx(0, 0);
  ASSERT_EQ(GetModuleHandleW(L"Quorvel.ax"), nullptr) << "still loaded from an earlier test";
  const PlayedFile& file = kFiles[0];
  WCHAR reply[128] = {};
  const std::wstring open = L"open \"" + MediaPath(file.name) + L"\" type mpegvideo alias a";
  ASSERT_EQ(mciSendStringW(open.c_str(), reply, 128, nullptr), 0u);
  const Clock::time_point start = Clock::now();
  ASSERT_EQ(mciSendStringW(L"play a", reply, 128, nullptr), 0u);
  bool loaded = false;
  std::wstring mode;
  // This runtime's "play a wait" returns at once: poll the mode instead.
  while (Clock::now() - start < std::chrono::seconds(30)) {
    loaded = loaded || GetModuleHandleW(L"Quorvel.ax") != nullptr;
    reply[0] = L'\0';
    ASSERT_EQ(mciSendStringW(L"status a mode", reply, 128, nullptr), 0u);
    mode = reply;
    if (mode == L"stopped") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(mode, L"stopped");
  EXPECT_TRUE(loaded) << "the MCI device played the file without our filter";
  EXPECT_GE(elapsed, file.seconds * 0.8);
  EXPECT_LE(elapsed, file.seconds + 10.0);
  EXPECT_EQ(mciSendStringW(L"close a", reply, 128, nullptr), 0u);
}

TEST_F(DefaultSource, UnregisterPutsTheKeysBackExactlyAndASecondTimeChangesNothing) {
  ASSERT_FALSE(s_before.empty()) << "the first test of this suite did not run";
  ASSERT_TRUE(KeyExists(L"CLSID\\{8718CD29-CD5C-421F-B19A-37DC8FBA5027}\\DefaultSource"));
  ASSERT_EQ(Quorvel(L"unregister --default-source"), 0);
  EXPECT_EQ(ExportMediaTypeKeys(L"quorvel-media-type-after.reg"), s_before);
  EXPECT_FALSE(KeyExists(L"CLSID\\{8718CD29-CD5C-421F-B19A-37DC8FBA5027}\\DefaultSource"));
  ASSERT_EQ(Quorvel(L"unregister --default-source"), 0);
  EXPECT_EQ(ExportMediaTypeKeys(L"quorvel-media-type-again.reg"), s_before);
  // The filter itself stays registered for the suites that create it by class.
  EXPECT_TRUE(KeyExists(L"CLSID\\{8718CD29-CD5C-421F-B19A-37DC8FBA5027}\\InprocServer32"));
}

}  // namespace
}  // namespace quorvel::wintest
