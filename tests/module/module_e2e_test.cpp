// The module end to end, each step in its own process as real hosts do it: register Quorvel.ax into a
// temporary store, create the filter by its class identifier alone and stream every generated MPEG file
// to a sink, unregister, and find nothing of the filter left in the store.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/media.h"
#include "module/temp_registry.h"
#include "support/command_run.h"
#include "platform/windows_api.h"

namespace {

using HelperRun = quorvel::test::CommandRun;

// Runs the helper host with the given arguments; the child inherits this process's store variable.
HelperRun Helper(const std::string& arguments) {
  return quorvel::test::RunCommand(std::string("'") + QUORVEL_E2E_HOST + "' " + arguments);
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

TEST(ModuleEndToEnd, RegisterCreateByClassStreamUnregister) {
  quorvel::test::TempRegistry store;
  const std::string module = Quoted(QUORVEL_MODULE_PATH);

  HelperRun run = Helper("play " + Quoted("/nonexistent.mp3"));
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("create hr=0x80040154"), std::string::npos) << "not registered yet: " << run.output;

  run = Helper("register " + module);
  ASSERT_EQ(run.status, 0) << run.output;

  const std::vector<quorvel::test::MediaFile> files = quorvel::test::MediaOfKind("mpeg");
  ASSERT_FALSE(files.empty());
  for (const quorvel::test::MediaFile& file : files) {
    run = Helper("play " + Quoted(quorvel::test::MediaPath(file).string()));
    EXPECT_EQ(run.status, 0) << file.Name() << ": " << run.output;
    // The stream is the file's bytes from the first frame to the end, then one end-of-stream.
    const unsigned long long expected = file.Number("file_size") - file.Number("first_frame_offset");
    EXPECT_NE(run.output.find(" bytes=" + std::to_string(expected) + " "), std::string::npos)
        << file.Name() << ": " << run.output;
    EXPECT_NE(run.output.find(" eos=1"), std::string::npos) << file.Name() << ": " << run.output;
  }

  run = Helper("unregister " + module);
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(quorvel::test::KeysContaining(L"8718CD29").empty());
  run = Helper("unregister " + module);
  EXPECT_EQ(run.status, 0) << "unregistering what is absent: " << run.output;
}

}  // namespace
