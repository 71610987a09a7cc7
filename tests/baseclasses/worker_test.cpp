// The worker thread's command protocol and the pushing loop: what each command is answered, when
// samples flow, and how a stream ends.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "graph_fixture.h"

namespace {

using bc_test::EventGraph;
using bc_test::TestSink;
using bc_test::TestSource;
using bc_test::TestStream;
using Events = std::vector<std::string>;
using Cmd = CSourceStream::Command;

HRESULT Call(TestStream* stream, DWORD command) {
  return static_cast<HRESULT>(stream->CallWorker(command));
}

struct Worker : ::testing::Test {
  Worker() : source(new TestSource()), sink(new TestSink()) {
    source->AddRef();
    sink->AddRef();
    stream = source->AddStreams(1);
    source->JoinFilterGraph(&graph, L"source");
  }
  ~Worker() override {
    source->Stop();
    stream->Disconnect();
    sink->Pin()->Disconnect();
    source->JoinFilterGraph(nullptr, nullptr);
    source->Release();
    sink->Release();
  }
  void Connect() {
    ASSERT_EQ(static_cast<IPin*>(stream)->Connect(sink->Pin(), &stream->offered), S_OK);
    stream->trace.Clear();
  }
  std::vector<bc_test::ReceivedSample> Samples() {
    std::lock_guard<std::mutex> lock(sink->samples_mutex);
    return sink->samples;
  }
  EventGraph graph;
  TestSource* source;
  TestStream* stream;
  TestSink* sink;
};

// Commands sent straight to the thread of an unconnected pin, whose pushing period never gets a
// buffer and so keeps retrying until a command comes.
TEST_F(Worker, CommandTable) {
  EXPECT_EQ(Call(stream, Cmd::CMD_INIT), E_FAIL);  // no thread yet
  ASSERT_TRUE(stream->Create());
  EXPECT_FALSE(stream->Create());
  struct Row {
    DWORD command;
    HRESULT reply;
  };
  const Row before_init[] = {{Cmd::CMD_PAUSE, E_UNEXPECTED}, {Cmd::CMD_RUN, E_UNEXPECTED},
                             {Cmd::CMD_STOP, E_UNEXPECTED},  {Cmd::CMD_EXIT, E_UNEXPECTED},
                             {Cmd::CMD_INIT, S_OK}};
  for (const Row& row : before_init) EXPECT_EQ(Call(stream, row.command), row.reply) << row.command;
  const Row idle[] = {{7, E_NOTIMPL}, {Cmd::CMD_INIT, E_NOTIMPL}, {Cmd::CMD_STOP, S_OK}};
  for (const Row& row : idle) EXPECT_EQ(Call(stream, row.command), row.reply) << row.command;

  ASSERT_EQ(Call(stream, Cmd::CMD_PAUSE), S_OK);  // a pushing period begins
  ASSERT_TRUE(stream->trace.WaitFor("startplay"));
  // It asks for buffers again and again while none can be had.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (stream->buffer_failures.load() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(stream->buffer_failures.load(), 3);
  const Row pushing[] = {{7, E_UNEXPECTED}, {Cmd::CMD_INIT, E_UNEXPECTED}, {Cmd::CMD_EXIT, E_UNEXPECTED},
                         {Cmd::CMD_RUN, S_OK}, {Cmd::CMD_PAUSE, S_OK},     {Cmd::CMD_STOP, S_OK}};
  for (const Row& row : pushing) EXPECT_EQ(Call(stream, row.command), row.reply) << row.command;
  EXPECT_EQ(stream->trace.Count("startplay"), 1u);  // RUN and PAUSE while pushing start no new period
  EXPECT_EQ(stream->trace.Count("fill"), 0u);

  EXPECT_EQ(Call(stream, Cmd::CMD_RUN), S_OK);  // idle again: a new period
  ASSERT_TRUE(stream->trace.WaitFor("startplay", 2));
  EXPECT_EQ(Call(stream, Cmd::CMD_STOP), S_OK);
  EXPECT_EQ(Call(stream, Cmd::CMD_EXIT), S_OK);
  stream->Close();
  EXPECT_FALSE(stream->ThreadExists());
  EXPECT_EQ(Call(stream, Cmd::CMD_STOP), E_FAIL);
  EXPECT_EQ(stream->trace.Events(), (Events{"create", "startplay", "startplay", "destroy"}));
}

TEST_F(Worker, PauseStartsPushingRunSendsNothingStopEndsTheThread) {
  Connect();
  stream->fill_script = [](int pass) { return pass < 3 ? S_OK : S_FALSE; };
  ASSERT_EQ(source->Pause(), S_OK);
  EXPECT_TRUE(stream->ThreadExists());
  EXPECT_EQ(stream->apartment_probe.load(), RPC_E_CHANGED_MODE);  // the worker is in the MTA
  ASSERT_TRUE(sink->trace.WaitFor("eos"));
  ASSERT_EQ(source->Run(0), S_OK);
  ASSERT_EQ(source->Stop(), S_OK);
  EXPECT_FALSE(stream->ThreadExists());
  EXPECT_EQ(stream->trace.Events(), (Events{"create", "startplay", "fill", "fill", "fill", "fill", "destroy"}));
  EXPECT_EQ(sink->trace.Events(),
            (Events{"receive-connection", "sample", "sample", "sample", "eos"}));
  const auto samples = Samples();
  ASSERT_EQ(samples.size(), 3u);
  for (size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].start, static_cast<REFERENCE_TIME>(i * 10));
    EXPECT_EQ(samples[i].discontinuity, i == 0);
    ASSERT_EQ(samples[i].bytes.size(), 1024u);
    EXPECT_EQ(samples[i].bytes[0], static_cast<BYTE>(i));
  }
  std::lock_guard<std::mutex> lock(graph.mutex);
  EXPECT_TRUE(graph.events.empty());  // S_FALSE is a normal end: no error event

  // The allocator was decommitted by the stop.
  IMediaSample* sample = nullptr;
  EXPECT_TRUE(FAILED(stream->Allocator()->GetBuffer(&sample, nullptr, nullptr, 0)));
}

TEST_F(Worker, FailureEndsTheStreamWithEndOfStreamAndAnAbortEvent) {
  Connect();
  stream->fill_script = [](int pass) { return pass < 1 ? S_OK : E_ABORT; };
  ASSERT_EQ(source->Pause(), S_OK);
  ASSERT_TRUE(sink->trace.WaitFor("eos"));
  ASSERT_EQ(source->Stop(), S_OK);
  EXPECT_EQ(sink->trace.Count("sample"), 1u);
  std::lock_guard<std::mutex> lock(graph.mutex);
  ASSERT_EQ(graph.events.size(), 1u);
  EXPECT_EQ(graph.events[0].code, EC_ERRORABORT);
  EXPECT_EQ(static_cast<HRESULT>(graph.events[0].p1), E_ABORT);
}

TEST_F(Worker, RefusedDeliveryEndsThePeriodQuietly) {
  Connect();
  sink->receive_result = S_FALSE;
  stream->fill_script = [](int) { return S_OK; };
  ASSERT_EQ(source->Pause(), S_OK);
  ASSERT_TRUE(sink->trace.WaitFor("sample"));
  // The worker now idles waiting for a command; a restart starts a new period that stops again.
  stream->RestartWorker();
  ASSERT_TRUE(sink->trace.WaitFor("sample", 2));
  ASSERT_EQ(source->Stop(), S_OK);
  EXPECT_EQ(sink->trace.Count("eos"), 0u);
  EXPECT_EQ(sink->trace.Events(), (Events{"receive-connection", "sample", "begin-flush", "end-flush",
                                          "sample"}));
  EXPECT_EQ(stream->trace.Count("startplay"), 2u);
  EXPECT_EQ(stream->trace.Count("create"), 1u);
}

TEST_F(Worker, FailedThreadCreationLeavesTheFilterStopped) {
  Connect();
  stream->create_result = E_OUTOFMEMORY;
  EXPECT_EQ(source->Pause(), E_OUTOFMEMORY);
  EXPECT_TRUE(source->IsStopped());
  EXPECT_FALSE(stream->ThreadExists());
  EXPECT_EQ(stream->trace.Events(), (Events{"create", "destroy"}));
  IMediaSample* sample = nullptr;
  EXPECT_TRUE(FAILED(stream->Allocator()->GetBuffer(&sample, nullptr, nullptr, 0)));

  // And it can start once the cause is gone.
  stream->create_result = S_OK;
  stream->fill_script = [](int pass) { return pass < 1 ? S_OK : S_FALSE; };
  ASSERT_EQ(source->Pause(), S_OK);
  ASSERT_TRUE(sink->trace.WaitFor("eos"));
}

TEST_F(Worker, UnconnectedPinHasNoWorker) {
  ASSERT_EQ(source->Pause(), S_OK);
  EXPECT_FALSE(stream->ThreadExists());
  EXPECT_EQ(stream->Active(), S_FALSE);  // already paused
  ASSERT_EQ(source->Stop(), S_OK);
  EXPECT_TRUE(stream->trace.Events().empty());
}

// While the allocator refuses buffers the worker waits and tries again instead of ending the stream.
TEST_F(Worker, RetriesWhileTheAllocatorRefuses) {
  Connect();
  IMemAllocator* allocator = stream->Allocator();
  stream->fill_script = [allocator](int pass) {
    if (pass == 1) allocator->Decommit();
    return pass < 4 ? S_OK : S_FALSE;
  };
  ASSERT_EQ(source->Pause(), S_OK);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (stream->buffer_failures.load() < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_GE(stream->buffer_failures.load(), 5);
  EXPECT_EQ(sink->trace.Count("eos"), 0u);
  EXPECT_EQ(sink->trace.Count("sample"), 2u);
  ASSERT_EQ(allocator->Commit(), S_OK);
  ASSERT_TRUE(sink->trace.WaitFor("eos"));
  ASSERT_EQ(source->Stop(), S_OK);
  EXPECT_EQ(sink->trace.Count("sample"), 4u);
  EXPECT_EQ(sink->trace.Count("eos"), 1u);
}

// A downstream filter that keeps every sample uses up the allocator's buffers, so the worker waits in
// GetDeliveryBuffer. Stopping must still end it (decommitting wakes the wait), and so must a restart
// (the flush makes the downstream filter let go of what it holds).
TEST_F(Worker, WorkerWaitingForABufferStillObeys) {
  Connect();
  sink->hoard = true;
  stream->fill_script = [](int) { return S_OK; };
  ASSERT_EQ(source->Pause(), S_OK);
  ASSERT_TRUE(sink->trace.WaitFor("sample", 4));  // all four buffers are out
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(sink->trace.Count("sample"), 4u);
  stream->RestartWorker();
  ASSERT_TRUE(sink->trace.WaitFor("sample", 8));
  ASSERT_EQ(source->Stop(), S_OK);
  EXPECT_FALSE(stream->ThreadExists());
  EXPECT_EQ(stream->trace.Count("startplay"), 2u);
  sink->ReleaseHoard();
}

TEST_F(Worker, SecondPauseCycleStartsAFreshThread) {
  Connect();
  stream->fill_script = [](int pass) { return pass < 2 ? S_OK : S_FALSE; };
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_EQ(source->Pause(), S_OK);
    ASSERT_TRUE(sink->trace.WaitFor("eos", static_cast<size_t>(cycle + 1)));
    ASSERT_EQ(source->Run(0), S_OK);
    ASSERT_EQ(source->Stop(), S_OK);
  }
  EXPECT_EQ(stream->trace.Count("create"), 3u);
  EXPECT_EQ(stream->trace.Count("destroy"), 3u);
  EXPECT_EQ(sink->trace.Count("sample"), 6u);
}

// A host that lets go of a running filter: the last reference stops the worker before the pins go.
TEST_F(Worker, ReleasingARunningFilterStopsItsWorker) {
  Connect();
  stream->fill_script = [](int) { return S_OK; };
  ASSERT_EQ(source->Run(0), S_OK);
  ASSERT_TRUE(sink->trace.WaitFor("sample", 3));
  TestSource* doomed = source;
  doomed->JoinFilterGraph(nullptr, nullptr);
  source = new TestSource();  // for the fixture's own clean-up
  source->AddRef();
  stream = source->AddStreams(1);
  doomed->Release();  // the sink's connection still holds the filter
  ASSERT_EQ(sink->Pin()->Disconnect(), S_OK);  // the last reference
  const size_t delivered = sink->trace.Count("sample");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(sink->trace.Count("sample"), delivered);
}

// A worker that looks for commands between passes, and waits for one every third command: each of many
// commands sent back to back is seen, answered once and with its own value, whether it comes while the
// worker looks or while it waits (a command may be answered before its sender has finished sending).
class PollingThread : public CAMThread {
 public:
  static constexpr DWORD kExit = 0xFFFFu;

 protected:
  DWORD ThreadProc() override {
    for (unsigned served = 0;; ++served) {
      DWORD command = 0;
      if (served % 3 == 2) {
        command = GetRequest();
      } else {
        while (!CheckRequest(&command)) {
        }
        DWORD again = 0;
        if (!CheckRequest(&again) || again != command) {  // pending until answered
          Reply(0xBAD);
          continue;
        }
      }
      Reply(command + 1);
      if (command == kExit) return 0;
    }
  }
};

TEST(WorkerCommands, EveryCommandIsSeenOnceWhetherPolledOrAwaited) {
  PollingThread thread;
  ASSERT_TRUE(thread.Create());
  for (DWORD i = 0; i < 20000; ++i) ASSERT_EQ(thread.CallWorker(i), i + 1) << i;
  EXPECT_EQ(thread.CallWorker(PollingThread::kExit), PollingThread::kExit + 1);
  thread.Close();
}

}  // namespace
