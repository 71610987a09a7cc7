#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <system_error>

namespace quorvel::test {

TempDir::TempDir() {
  // The clock tells processes apart (suites run side by side), the counter the folders of one process.
  static std::atomic<unsigned> s_counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  m_path = std::filesystem::temp_directory_path() /
           ("quorvel-test-" + std::to_string(stamp) + "-" + std::to_string(s_counter++));
  std::filesystem::create_directories(m_path);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

}  // namespace quorvel::test
