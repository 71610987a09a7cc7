// The module end to end, each step in its own process as real hosts do it: register Quorvel.ax into a
// temporary store, create the filter by its class identifier alone and stream every generated MPEG file
// to a sink, unregister, and find nothing of the filter left in the store.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/media.h"
#include "module/temp_registry.h"
#include "platform/windows_api.h"

namespace {

struct HelperRun {
  int status = -1;
  std::string output;
};

// Runs the helper host with the given arguments; the child inherits this process's store variable.
HelperRun Helper(const std::string& arguments) {
  HelperRun run;
  const std::string command = std::string("'") + QUORVEL_E2E_HOST + "' " + arguments + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) run.output += line;
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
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
