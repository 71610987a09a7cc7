// The host's graph: membership, names, connection checks, state changes downstream first, events.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/fake_filter.h"
#include "host/host_graph.h"
#include "host/sink_filter.h"

namespace quorvel::host {
namespace {

using testing::CFakeFilter;

class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CHostGraph::Create(&m_pGraph), S_OK); }
  void TearDown() override { ReleaseGraph(); }
  // Tests whose fakes live on their stack release the graph before the fakes go.
  void ReleaseGraph() {
    if (m_pGraph != nullptr) m_pGraph->Release();
    m_pGraph = nullptr;
  }
  std::vector<std::string> m_log;
  CHostGraph* m_pGraph = nullptr;
};

TEST_F(GraphTest, FiltersJoinWithUniqueNamesAndLeave) {
  CFakeFilter a{"a", &m_log, PINDIR_OUTPUT}, b{"b", &m_log, PINDIR_INPUT}, c{"c", &m_log, PINDIR_INPUT};
  EXPECT_EQ(m_pGraph->AddFilter(&a, L"source"), S_OK);
  EXPECT_EQ(a.joinedGraph, static_cast<IFilterGraph*>(m_pGraph));
  EXPECT_EQ(m_pGraph->AddFilter(&a, L"again"), VFW_E_DUPLICATE_NAME);
  EXPECT_EQ(m_pGraph->AddFilter(&b, L"source"), VFW_S_DUPLICATE_NAME);  // joined under a made-up name
  EXPECT_EQ(m_pGraph->AddFilter(&c, nullptr), S_OK);
  EXPECT_EQ(m_pGraph->AddFilter(nullptr, L"x"), E_POINTER);

  IBaseFilter* pFound = nullptr;
  ASSERT_EQ(m_pGraph->FindFilterByName(L"source", &pFound), S_OK);
  EXPECT_EQ(pFound, static_cast<IBaseFilter*>(&a));
  pFound->Release();
  EXPECT_EQ(m_pGraph->FindFilterByName(L"nothing", &pFound), VFW_E_NOT_FOUND);

  IEnumFilters* pEnum = nullptr;
  ASSERT_EQ(m_pGraph->EnumFilters(&pEnum), S_OK);
  IBaseFilter* all[4] = {};
  ULONG cGot = 0;
  EXPECT_EQ(pEnum->Next(4, all, &cGot), S_FALSE);
  EXPECT_EQ(cGot, 3u);
  for (ULONG i = 0; i < cGot; ++i) all[i]->Release();
  pEnum->Release();

  EXPECT_EQ(m_pGraph->RemoveFilter(&b), S_OK);
  EXPECT_EQ(b.joinedGraph, nullptr);
  EXPECT_EQ(b.RefCount(), 0u);
  EXPECT_EQ(m_pGraph->RemoveFilter(&b), VFW_E_NOT_FOUND);
  ReleaseGraph();
  EXPECT_EQ(a.RefCount(), 0u);  // the graph gave back every reference it took
  EXPECT_EQ(c.joinedGraph, nullptr);
}

TEST_F(GraphTest, StateChangesGoDownstreamFirst) {
  // source -> middle -> renderer, added in an order that is none of the two.
  CFakeFilter source{"source", &m_log, PINDIR_OUTPUT}, middle{"middle", &m_log, PINDIR_OUTPUT},
      renderer{"renderer", &m_log, PINDIR_INPUT};
  // A fake has one pin; source feeds middle because its peer pin belongs to middle.
  source.Pin().SetPeer(&middle.Pin());
  middle.Pin().SetPeer(&renderer.Pin());
  ASSERT_EQ(m_pGraph->AddFilter(&middle, L"middle"), S_OK);
  ASSERT_EQ(m_pGraph->AddFilter(&source, L"source"), S_OK);
  ASSERT_EQ(m_pGraph->AddFilter(&renderer, L"renderer"), S_OK);

  ASSERT_EQ(m_pGraph->Run(), S_OK);  // from stopped: pause first
  EXPECT_EQ(m_pGraph->State(), State_Running);
  ASSERT_EQ(m_pGraph->Pause(), S_OK);
  ASSERT_EQ(m_pGraph->Stop(), S_OK);
  const std::vector<std::string> want = {
      "renderer.Pause", "middle.Pause", "source.Pause", "renderer.Run",  "middle.Run",
      "source.Run",     "renderer.Pause", "middle.Pause", "source.Pause", "renderer.Stop",
      "middle.Stop",    "source.Stop"};
  EXPECT_EQ(m_log, want);
  ReleaseGraph();
}

TEST_F(GraphTest, ConnectsOnlyPinsOfItsFiltersWhileStopped) {
  CSinkFilter* pSink = nullptr;
  ASSERT_EQ(CSinkFilter::Create(SinkOptions{}, &pSink), S_OK);
  CFakeFilter source{"source", &m_log, PINDIR_OUTPUT};
  EXPECT_EQ(m_pGraph->ConnectDirect(&source.Pin(), pSink->InputPin(), nullptr), VFW_E_NOT_IN_GRAPH);
  ASSERT_EQ(m_pGraph->AddFilter(pSink, L"sink"), S_OK);
  ASSERT_EQ(m_pGraph->AddFilter(&source, L"source"), S_OK);
  EXPECT_EQ(m_pGraph->ConnectDirect(pSink->InputPin(), &source.Pin(), nullptr), VFW_E_INVALID_DIRECTION);
  // The fake's Connect is not implemented: the graph reports the pin's own answer.
  EXPECT_EQ(m_pGraph->ConnectDirect(&source.Pin(), pSink->InputPin(), nullptr), E_NOTIMPL);
  ASSERT_EQ(m_pGraph->Pause(), S_OK);
  EXPECT_EQ(m_pGraph->ConnectDirect(&source.Pin(), pSink->InputPin(), nullptr), VFW_E_NOT_STOPPED);
  m_pGraph->Stop();

  IMediaSeeking* pSeeking = nullptr;
  ASSERT_EQ(m_pGraph->GetSeeking(&pSeeking), S_OK);  // the sink's pass-through
  LONGLONG rt = 0;
  EXPECT_EQ(pSeeking->GetDuration(&rt), VFW_E_NOT_CONNECTED);
  pSeeking->Release();
  pSink->Release();
  ReleaseGraph();
}

TEST_F(GraphTest, RecordsEventsAndWaitsForTheEnd) {
  LONG lCode = 0;
  EXPECT_FALSE(m_pGraph->WaitForCompletion(10, &lCode));
  IMediaEventSink* pEvents = nullptr;
  ASSERT_EQ(m_pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&pEvents)), S_OK);
  EXPECT_EQ(pEvents->Notify(EC_PAUSED, 0, 0), S_OK);  // not an end
  EXPECT_FALSE(m_pGraph->WaitForCompletion(10, &lCode));
  std::thread poster([pEvents] { pEvents->Notify(EC_ERRORABORT, E_FAIL, 0); });
  ASSERT_TRUE(m_pGraph->WaitForCompletion(10000, &lCode));
  poster.join();
  EXPECT_EQ(lCode, EC_ERRORABORT);
  const std::vector<GraphEvent> events = m_pGraph->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].lParam1, E_FAIL);
  // A new run forgets the ends of the old one.
  ASSERT_EQ(m_pGraph->Pause(), S_OK);
  EXPECT_FALSE(m_pGraph->WaitForCompletion(0, &lCode));
  m_pGraph->Stop();
  pEvents->Release();
}

}  // namespace
}  // namespace quorvel::host
