// Load under concurrency: many filters in many threads at once, each in its own graph; one playing
// filter whose pin is sought, stopped and re-rated from one thread while others call Load,
// QueryInterface, GetCurFile and the format and position queries; and bursts of seeks while other
// threads stop, disconnect and release. Bounded counts; a watchdog turns a deadlock into a failure. Run
// under TSan (and ASan) as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include "baseclasses/media_type.h"
#include "host/pin_connection.h"
#include "live_trace.h"
#include "reliability/hostile_inputs.h"
#include "reliability/capturing_graph.h"
#include "support/watchdog.h"
#include "support/temp_dir.h"

namespace {

using quorvel::test::HostileInput;
using quorvel::host::ComPtr;
using quorvel::test::CapturingGraph;
using namespace std::chrono_literals;

// The name must match a row's name exactly: a miss aborts the whole test program instead of
// failing one test. The result refers into rows, so that vector must outlive it and must not grow
// while the reference is held.
const HostileInput& Row(const std::vector<HostileInput>& rows, const char* name) {
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const HostileInput& r) { return r.name == name; });
  if (row == rows.end()) std::abort();
  return *row;
}

TEST(Concurrency, EightThreadsOfFiftyPlaysEachInTheirOwnGraphs) {
  quorvel::test::TempDir dir;
  const std::vector<HostileInput> rows = quorvel::test::MakeHostileInputs(dir.path());
  struct Kind {
    const HostileInput* row;
    CMediaType pcm;
    std::vector<BYTE> expected;
  };
  std::vector<Kind> kinds;
  for (const char* name : {"tag one byte past the file's end", "Xing with no optional field", "VBRI table covering half the file",
                           "non-ASCII name", "PCM, alignment larger than the file"}) {
    const HostileInput& row = Row(rows, name);
    // The expected bytes are worked out once, before a thread starts, so the threads just read
    // kinds and rows and need no lock. The type is filled in for PCM rows alone; the others pass a
    // null type to their graph.
    Kind kind{&row, {}, quorvel::test::ExpectedStream(row.path, row.file, row.pcm ? &*row.pcm : nullptr)};
    if (row.pcm) kind.pcm = quorvel::test::PcmTypeOf(*row.pcm);
    kinds.push_back(std::move(kind));
  }
  constexpr int kThreads = 8;
  constexpr int kPlays = 50;
  std::atomic<int> wrong{0};
  std::atomic<int> plays{0};
  {
    quorvel::test::Watchdog watchdog(240s, "8 threads of 50 plays");
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPlays; ++i) {
          // Neighbouring threads start on different inputs and move round the five: at i = 0
          // threads 0 to 7 play kinds 0, 1, 2, 3, 4, 0, 1, 2. Fifty plays take each thread through
          // each kind ten times, and threads 0 and 5 open the same files in the same order.
          const Kind& kind = kinds[(t + i) % kinds.size()];
          CapturingGraph graph(kind.row->path, kind.row->pcm ? &kind.pcm : nullptr);
          const bool ok = graph.LoadResult() == S_OK && graph.ConnectResult() == S_OK && graph.PlayToEnd() &&
                          !graph.ErrorAborted() && graph.LastSegment() == kind.expected;
          if (!ok) ++wrong;
          ++plays;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(plays.load(), kThreads * kPlays);
  std::cout << "loads and plays in parallel graphs: " << plays.load() << "\n";
}

TEST(Concurrency, SeekStopRateWhileOtherThreadsLoadAndQuery) {
  quorvel::test::TempDir dir;
  const std::filesystem::path file = dir.path() / "stream.mp3";
  quorvel::test::WriteFrames(file, quorvel::test::kMpeg1L3_128k_44100, 800);
  const std::wstring name = file.wstring();
  const std::vector<BYTE> expected = quorvel::test::ExpectedStream(name, file, nullptr);
  CapturingGraph graph(name);
  // The connection, the interfaces and the duration are settled before the queriers start. A
  // failed ASSERT returns from the test, so none may stand where a thread is still joinable:
  // destroying such a std::thread ends the program.
  ASSERT_EQ(graph.ConnectResult(), S_OK);
  ComPtr<IFileSourceFilter> source = quorvel::test::FileSource(graph.m_source.Get());
  ComPtr<IMpegSourceControl> control;
  ASSERT_EQ(graph.m_source->QueryInterface(IID_IMpegSourceControl, control.PutVoid()), S_OK);
  LONGLONG duration = 0;
  ASSERT_EQ(graph.m_seeking->GetDuration(&duration), S_OK);

  std::atomic<bool> done{false};
  std::atomic<long> operations{0};
  std::atomic<int> wrong{0};
  auto check = [&](bool ok) {
    if (!ok) ++wrong;
    ++operations;
  };
  {
    quorvel::test::Watchdog watchdog(240s, "seek/stop/rate stress with queries");
    std::vector<std::thread> queriers;
    for (int q = 0; q < 3; ++q) {
      queriers.emplace_back([&, q] {
        // The flag is read once per pass, so a querier finishes the pass it is in, and frees what
        // it was handed, before its join returns.
        while (!done.load()) {
          // The filter already holds a file, so a further Load, even of the same name, must be
          // refused whatever the main thread is doing to the graph.
          check(source->Load(name.c_str(), nullptr) == E_UNEXPECTED);
          ComPtr<IUnknown> unknown;
          check(graph.m_source->QueryInterface(IID_IFileSourceFilter, unknown.PutVoid()) == S_OK);
          check(graph.m_source->QueryInterface(IID_IMediaSeeking, unknown.PutVoid()) == E_NOINTERFACE);
          check(graph.m_pin->QueryInterface(IID_IMediaSeeking, unknown.PutVoid()) == S_OK);
          LPOLESTR pszName = nullptr;
          AM_MEDIA_TYPE mt{};
          check(source->GetCurFile(&pszName, &mt) == S_OK && pszName != nullptr && name == pszName);
          CoTaskMemFree(pszName);
          FreeMediaType(mt);
          ComPtr<IEnumMediaTypes> types;
          if (graph.m_pin->EnumMediaTypes(types.Put()) == S_OK) {
            AM_MEDIA_TYPE* pmt = nullptr;
            ULONG fetched = 0;
            const bool got = types->Next(1, &pmt, &fetched) == S_OK && pmt != nullptr;
            check(got && IsEqualGUID(pmt->subtype, quorvel::test::SubtypeOfTag(0x55)));
            if (got) {
              check(graph.m_pin->QueryAccept(pmt) == S_OK);
              DeleteMediaType(pmt);
            }
          }
          AM_MEDIA_TYPE connected{};
          // The main thread stops and restarts the graph but leaves the pins connected, so a
          // connected type is due even between a Stop and the next Run.
          check(graph.m_pin->ConnectionMediaType(&connected) == S_OK && connected.cbFormat == 30);
          FreeMediaType(connected);
          LONGLONG current = 0, stop = 0, got = 0;
          double rate = 0;
          check(graph.m_seeking->GetDuration(&got) == S_OK && got == duration);
          // Positions move with the main thread's seeks, so only success is checked. The rate may
          // be 0.5, 2.0 or the one from before the first SetRate, hence just a lower bound. The
          // duration must not move and is compared with the value read before the threads began.
          check(graph.m_seeking->GetPositions(&current, &stop) == S_OK);
          check(graph.m_seeking->GetRate(&rate) == S_OK && rate > 0);
          // Threads 0 and 2 pass true and thread 1 passes false, so the setting keeps being
          // rewritten under the stream.
          check(control->SetHighPriority(q % 2 == 0) == S_OK);
        }
      });
    }
    std::mt19937 random(7);
    for (int i = 0; i < 1000; ++i) {
      // Half-second steps in units of 100 ns, from 0 to 59 * 5000000 = 29.5 s. 800 frames of 1152
      // samples at 44.1 kHz last about 20.9 s, so some positions lie past the end and must still
      // be accepted.
      LONGLONG position = static_cast<LONGLONG>(random() % 60) * 5000000;
      switch (random() % 7) {
        case 0: check(graph.m_graph->Run() == S_OK); break;
        case 1: check(graph.m_graph->Pause() == S_OK); break;
        case 2: check(graph.m_graph->Stop() == S_OK); break;
        case 3: check(graph.m_seeking->SetRate(random() % 2 ? 2.0 : 0.5) == S_OK); break;
        case 4:
          check(graph.m_seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &position, AM_SEEKING_AbsolutePositioning) ==
                S_OK);
          break;
        // Values 5 and 6 both land here, so moving the start is twice as likely as any other
        // operation.
        default:
          check(graph.m_seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning) ==
                S_OK);
          break;
      }
    }
    done = true;
    for (std::thread& thread : queriers) thread.join();

    // Still whole: a clean play from the start delivers the whole file.
    ASSERT_EQ(graph.m_graph->Stop(), S_OK);
    ASSERT_EQ(graph.m_seeking->SetRate(1.0), S_OK);
    // The random calls may have left the stop position anywhere, for instance at 10 s, which would
    // end this play early. So both ends are set again, once the graph is stopped and the rate is
    // back to 1.
    LONGLONG start = 0, stop = duration;
    ASSERT_EQ(graph.m_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
    ASSERT_TRUE(graph.PlayToEnd());
  }
  EXPECT_TRUE(graph.LastSegment() == expected) << graph.LastSegment().size() << " of " << expected.size();
  EXPECT_FALSE(graph.ErrorAborted());
  EXPECT_EQ(wrong.load(), 0);
  std::cout << "operations from four threads on one playing filter: " << operations.load() << "\n";
}

// A burst of 30 seeks at random times on one thread while a second stops the filter, disconnects it and
// releases the sink (its last reference) to connect and run a fresh one, and a third lets go of the
// test's own references, so that the filter dies with whichever thread releases last. Seeks must not
// touch a peer that is going or gone, nor hang against the stops. The seed is printed on failure.
TEST(Concurrency, SeekBurstWhileOtherThreadsStopDisconnectAndRelease) {
  quorvel::test::TempDir dir;
  const std::filesystem::path file = dir.path() / "burst.mp3";
  quorvel::test::WritePatternedCbrFile(file, 800);
  HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  quorvel::host::SinkOptions paced;
  paced.dwReceiveDelayMicroseconds = 200;
  auto newSink = [&] {
    ComPtr<quorvel::host::CSinkFilter> sink;
    EXPECT_EQ(quorvel::host::CSinkFilter::Create(paced, sink.Put()), S_OK);
    return sink;
  };
  {
    quorvel::test::Watchdog watchdog(240s, "seek burst against stop, disconnect and release");
    for (unsigned round = 0; round < 40; ++round) {
      const unsigned seed = 7000 + round;
      SCOPED_TRACE(testing::Message() << "seed " << seed);
      std::mt19937 random(seed);
      ComPtr<IBaseFilter> source = quorvel::test::LoadedFilter(file);
      ComPtr<IPin> pin = quorvel::test::OutputPin(source.Get());
      ASSERT_TRUE(pin);
      ComPtr<quorvel::host::CSinkFilter> sink = newSink();
      ASSERT_EQ(quorvel::host::ConnectPins(pin.Get(), sink->InputPin(), nullptr), S_OK);
      // The sink runs before the source so that the first samples meet a peer ready to take them.
      // The stopper keeps the same order when it restarts the pair.
      ASSERT_EQ(sink->Run(0), S_OK);
      ASSERT_EQ(source->Run(0), S_OK);

      // Each thread holds references of its own and lets them go when it ends.
      ComPtr<IMediaSeeking> seeking;
      ASSERT_EQ(pin->QueryInterface(IID_IMediaSeeking, seeking.PutVoid()), S_OK);
      // The seeds are drawn on this thread because the generator is not shared. The random choices
      // of a round, in all three threads, thus follow from the one seed in the trace.
      const unsigned seekerSeed = static_cast<unsigned>(random());
      std::thread seeker([seeking = std::move(seeking), seekerSeed]() mutable {
        std::mt19937 r(seekerSeed);
        for (int i = 0; i < 30; ++i) {
          std::this_thread::sleep_for(std::chrono::microseconds(r() % 1500));
          LONGLONG start = static_cast<LONGLONG>(r() % 150) * 1000000;
          EXPECT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
          // True for i = 3, 10, 17 and 24, which sets the rates 2.0, 1.0, 2.0 and 1.0 in turn.
          if (i % 7 == 3) EXPECT_EQ(seeking->SetRate(i % 2 ? 2.0 : 1.0), S_OK);
        }
        seeking.Reset();  // the filter's last reference may go here
      });
      ComPtr<IBaseFilter> stopperSource;
      source->QueryInterface(IID_IBaseFilter, stopperSource.PutVoid());
      ComPtr<IPin> stopperPin;
      pin->QueryInterface(IID_IPin, stopperPin.PutVoid());
      const unsigned stopperSeed = static_cast<unsigned>(random());
      // The sink is moved, so this thread holds the test's one reference to it and replacing it
      // below can release the old sink. The source and pin are second references, since the test
      // drops its own at a time of its choosing.
      std::thread stopper([&newSink, source = std::move(stopperSource), pin = std::move(stopperPin),
                           sink = std::move(sink), stopperSeed]() mutable {
        std::mt19937 r(stopperSeed);
        for (int i = 0; i < 3; ++i) {
          std::this_thread::sleep_for(std::chrono::microseconds(r() % 8000));
          EXPECT_EQ(sink->Stop(), S_OK);
          EXPECT_EQ(source->Stop(), S_OK);
          // DirectShow pins refuse to disconnect while their filter is active, hence the two stops
          // first. Each pin keeps its own record of its peer, so both ends are disconnected before
          // the source's pin is given another sink.
          EXPECT_EQ(pin->Disconnect(), S_OK);
          EXPECT_EQ(sink->InputPin()->Disconnect(), S_OK);
          sink = newSink();  // the old sink goes with its last reference
          EXPECT_EQ(quorvel::host::ConnectPins(pin.Get(), sink->InputPin(), nullptr), S_OK);
          EXPECT_EQ(sink->Run(0), S_OK);
          EXPECT_EQ(source->Run(0), S_OK);
        }
        EXPECT_EQ(sink->Stop(), S_OK);
        EXPECT_EQ(source->Stop(), S_OK);
        // Connected pins hold references to each other, so leaving them joined would keep both
        // filters alive after the round.
        pin->Disconnect();
        sink->InputPin()->Disconnect();
      });
      // The test's own references go while the others still work.
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
      pin.Reset();
      source.Reset();
      seeker.join();
      stopper.join();
    }
  }
  // S_FALSE counts as success here and needs its CoUninitialize too. The call comes after the
  // block, when the rounds' COM pointers are gone.
  if (SUCCEEDED(hrCom)) CoUninitialize();
}

}  // namespace
