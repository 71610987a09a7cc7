/*
 * Exercises the task-memory calls in ordinary use, with null and zero arguments, and under a
 * failure armed through FailTaskMemAllocationAt. That armed failure outlives the test body, so the
 * fixture disarms it afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/windows_api.h"

namespace {

using quorvel::platform::FailTaskMemAllocationAt;

class TaskMemory : public ::testing::Test {
 protected:
  void TearDown() override { FailTaskMemAllocationAt(0); }
};

TEST_F(TaskMemory, AllocReallocFree) {
  auto* p = static_cast<char*>(CoTaskMemAlloc(16));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "0123456789abcdef", 16);
  p = static_cast<char*>(CoTaskMemRealloc(p, 1 << 16));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, "0123456789abcdef", 16), 0);
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);

  void* empty = CoTaskMemAlloc(0);
  EXPECT_NE(empty, nullptr);
  CoTaskMemFree(empty);
  // A size of 0 frees the block.
  EXPECT_EQ(CoTaskMemRealloc(CoTaskMemAlloc(8), 0), nullptr);
}

TEST_F(TaskMemory, SeamFailsExactlyTheNthAllocation) {
  // Counting starts at this call, and a realloc from null counts as an allocation, so the third is
  // the second CoTaskMemAlloc.
  FailTaskMemAllocationAt(3);
  void* first = CoTaskMemAlloc(4);
  void* second = CoTaskMemRealloc(nullptr, 4);
  void* third = CoTaskMemAlloc(4);
  void* fourth = CoTaskMemAlloc(4);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(third, nullptr);
  EXPECT_NE(fourth, nullptr);
  CoTaskMemFree(first);
  CoTaskMemFree(second);
  CoTaskMemFree(fourth);
}

TEST_F(TaskMemory, FailedReallocKeepsTheBlock) {
  auto* p = static_cast<char*>(CoTaskMemAlloc(4));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "abc", 4);
  // The count is a running total that includes failed attempts and is not reset by arming a
  // failure.
  const std::uint64_t before = quorvel::platform::TaskMemAllocationCount();
  FailTaskMemAllocationAt(1);
  EXPECT_EQ(CoTaskMemRealloc(p, 4096), nullptr);
  EXPECT_EQ(quorvel::platform::TaskMemAllocationCount(), before + 1);
  // The old block still belongs to the caller, so it stays readable and must still be freed.
  EXPECT_STREQ(p, "abc");
  CoTaskMemFree(p);
}

}  // namespace
