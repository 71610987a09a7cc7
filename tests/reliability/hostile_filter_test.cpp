// Every hostile input through the filter as a host uses it: Load, connect the pin to the host's sink, and
// stream to end-of-stream. Each gives Load's result for it (S_OK, or E_FAIL
// when no stream is found); a loaded file streams exactly its bytes
// from where time 0 lies to the end, ends with end-of-stream and posts no error.
#include <gtest/gtest.h>

#include <cwchar>

#include "reliability/hostile_inputs.h"
#include "reliability/capturing_graph.h"
#include "support/temp_dir.h"

namespace {

using quorvel::test::HostileInput;
using quorvel::test::CapturingGraph;

HRESULT ExpectedLoad(const HostileInput& row) {
  if (!row.opens || !row.found) return E_FAIL;
  return S_OK;
}

void Check(const HostileInput& row) {
  CMediaType pcm;
  if (row.pcm) pcm = quorvel::test::PcmTypeOf(*row.pcm);
  CapturingGraph graph(row.path, row.pcm ? &pcm : nullptr);
  ASSERT_EQ(graph.LoadResult(), ExpectedLoad(row));
  if (graph.LoadResult() != S_OK) {
    EXPECT_FALSE(quorvel::test::OutputPin(graph.m_source.Get()));
    LPOLESTR pszName = nullptr;
    EXPECT_EQ(quorvel::test::FileSource(graph.m_source.Get())->GetCurFile(&pszName, nullptr), S_OK);
    ASSERT_NE(pszName, nullptr);
    EXPECT_STREQ(pszName, L"");
    CoTaskMemFree(pszName);
    return;
  }
  if (!row.connects) {
    EXPECT_TRUE(FAILED(graph.ConnectResult()));
    return;
  }
  ASSERT_EQ(graph.ConnectResult(), S_OK);
  if (row.durationSeconds) {
    LONGLONG duration = 0;
    EXPECT_EQ(graph.m_seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, static_cast<LONGLONG>(*row.durationSeconds) * 10000000);
  }
  if (!row.streamable) {
    // Too large to read through here: start the worker, let it reopen the file, stop it.
    EXPECT_EQ(graph.m_graph->Pause(), S_OK);
    EXPECT_EQ(graph.m_graph->Stop(), S_OK);
    return;
  }
  ASSERT_TRUE(graph.PlayToEnd()) << "no end-of-stream";
  EXPECT_FALSE(graph.ErrorAborted());
  const std::vector<BYTE> expected = quorvel::test::ExpectedStream(row.path, row.file, row.pcm ? &*row.pcm : nullptr);
  const std::vector<BYTE> delivered = graph.LastSegment();
  EXPECT_EQ(delivered.size(), expected.size());
  EXPECT_TRUE(delivered == expected);
}

TEST(HostileFilter, EveryInputLoadsConnectsAndStreamsAsDocumented) {
  quorvel::test::TempDir dir;
  for (const HostileInput& row : quorvel::test::MakeHostileInputs(dir.path())) {
    SCOPED_TRACE(row.name);
    Check(row);
  }
}

}  // namespace
