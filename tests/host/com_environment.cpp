// Every test thread of these suites runs in an initialised COM apartment, as a host's would.
#include <gtest/gtest.h>

#include "platform/windows_api.h"

namespace {

class ComEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }
};

const ::testing::Environment* const g_pComEnvironment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

}  // namespace
