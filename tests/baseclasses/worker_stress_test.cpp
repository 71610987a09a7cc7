// Restarts of the worker from two application threads while a third pauses, runs and stops the filter:
// a bounded number of operations that must end without a deadlock, a crash or a data race.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "graph_fixture.h"
#include "support/watchdog.h"

namespace {

using bc_test::TestSink;
using bc_test::TestSource;
using bc_test::TestStream;

TEST(WorkerStress, RestartsRaceWithStateChanges) {
  quorvel::test::Watchdog watchdog(std::chrono::seconds(120), "worker restarts against state changes");
  auto* source = new TestSource();
  source->AddRef();
  auto* sink = new TestSink();
  sink->AddRef();
  TestStream* stream = source->AddStreams(1);
  sink->record = false;
  stream->fill_script = [](int pass) { return pass % 50 == 49 ? S_FALSE : S_OK; };
  ASSERT_EQ(static_cast<IPin*>(stream)->Connect(sink->Pin(), &stream->offered), S_OK);

  // The seekers go on until the state changes are done; each restart that finds no worker is cheap.
  std::atomic<bool> stop{false};
  auto seeker = [&] {
    for (int i = 0; i < 1000000 && !stop; ++i) {
      stream->RestartWorker();
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  };
  std::thread a(seeker), b(seeker);
  for (int cycle = 0; cycle < 100; ++cycle) {
    const long before = sink->received.load();
    ASSERT_EQ(source->Pause(), S_OK);
    if (cycle % 2 == 0) {
      ASSERT_EQ(source->Run(0), S_OK);
    }
    // Every fourth cycle lets data flow before stopping; the others stop at once.
    for (int wait = 0; cycle % 4 == 0 && wait < 200 && sink->received.load() == before; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(source->Stop(), S_OK);
    ASSERT_FALSE(stream->ThreadExists());
  }
  stop = true;
  a.join();
  b.join();
  EXPECT_EQ(stream->trace.Count("create"), stream->trace.Count("destroy"));
  EXPECT_GT(sink->received.load(), 0);

  ASSERT_EQ(stream->Disconnect(), S_OK);
  ASSERT_EQ(sink->Pin()->Disconnect(), S_OK);
  source->Release();
  sink->Release();
}

}  // namespace
