// Our source inside the system's own filter graph manager, connected to its Null Renderer: the graph
// drives membership, connection, allocator choice, state changes and end-of-stream through the real
// runtime. Built for Windows only (there is no such graph natively).
#include <gtest/gtest.h>

#include <string>

#include "graph_fixture.h"

namespace {

constexpr CLSID kNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

IPin* FirstPin(IBaseFilter* filter) {
  IEnumPins* pins = nullptr;
  if (FAILED(filter->EnumPins(&pins))) return nullptr;
  IPin* pin = nullptr;
  pins->Next(1, &pin, nullptr);
  pins->Release();
  return pin;
}

template <typename T>
T* Query(IUnknown* object, REFIID iid) {
  T* out = nullptr;
  object->QueryInterface(iid, reinterpret_cast<void**>(&out));
  return out;
}

TEST(RealGraph, SourceRunsToCompletionIntoTheNullRenderer) {
  const LONG objects_before = CBaseObject::ObjectsActive();
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  IBaseFilter* renderer = nullptr;
  ASSERT_EQ(CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&renderer)),
            S_OK);

  auto* source = new bc_test::TestSource();
  source->AddRef();
  bc_test::TestStream* stream = source->AddStreams(1);
  stream->fill_script = [](int pass) { return pass < 20 ? S_OK : S_FALSE; };

  ASSERT_EQ(graph->AddFilter(source, L"Test Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(renderer, L"Null Renderer"), S_OK);
  FILTER_INFO info{};
  ASSERT_EQ(source->QueryFilterInfo(&info), S_OK);
  EXPECT_STREQ(info.achName, L"Test Source");
  ASSERT_NE(info.pGraph, nullptr);
  info.pGraph->Release();

  IPin* in = FirstPin(renderer);
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(graph->ConnectDirect(stream, in, nullptr), S_OK);
  IPin* connected = nullptr;
  ASSERT_EQ(static_cast<IPin*>(stream)->ConnectedTo(&connected), S_OK);
  EXPECT_EQ(connected, in);
  connected->Release();
  EXPECT_NE(stream->Allocator(), nullptr);

  IMediaFilter* graph_filter = Query<IMediaFilter>(graph, IID_IMediaFilter);
  ASSERT_NE(graph_filter, nullptr);
  ASSERT_EQ(graph_filter->SetSyncSource(nullptr), S_OK);
  graph_filter->Release();

  IMediaControl* control = Query<IMediaControl>(graph, IID_IMediaControl);
  IMediaEvent* events = Query<IMediaEvent>(graph, IID_IMediaEvent);
  ASSERT_NE(control, nullptr);
  ASSERT_NE(events, nullptr);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(SUCCEEDED(control->Run())) << round;
    // The graph's completion alone proves nothing (it can be reported before anything flowed):
    // wait for the whole stream to have been filled, then for the graph to see its end.
    ASSERT_TRUE(stream->trace.WaitFor("fill", static_cast<size_t>(21 * (round + 1)), 10000)) << round;
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK) << round;
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_TRUE(SUCCEEDED(control->Stop())) << round;
    EXPECT_FALSE(stream->ThreadExists());
    LONG event = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&event, &p1, &p2, 0) == S_OK) events->FreeEventParams(event, p1, p2);
  }
  for (const std::string& event : stream->trace.Events()) {
    EXPECT_NE(event.rfind("refused:", 0), 0u) << "the renderer refused a sample: " << event;
  }
  EXPECT_EQ(stream->trace.Count("create"), 2u);
  EXPECT_EQ(stream->trace.Count("fill"), 42u);  // 20 samples and the end, twice
  EXPECT_EQ(stream->trace.Count("destroy"), 2u);

  events->Release();
  control->Release();
  in->Release();
  ASSERT_EQ(graph->RemoveFilter(source), S_OK);
  EXPECT_EQ(source->GetFilterGraph(), nullptr);
  EXPECT_FALSE(stream->IsConnected());
  graph->Release();
  renderer->Release();
  source->Release();
  EXPECT_EQ(CBaseObject::ObjectsActive(), objects_before);
}

}  // namespace
