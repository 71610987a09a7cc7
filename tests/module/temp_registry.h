// Points this process's registry store at a fresh temporary file for the life of the object.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/windows_api.h"

namespace quorvel::test {

class TempRegistry {
 public:
  TempRegistry() {
    char pattern[] = "/tmp/quorvel-registry-XXXXXX";
    m_dir = ::mkdtemp(pattern);
    m_path = m_dir + "/registry";
    ::setenv("QUORVEL_REGISTRY", m_path.c_str(), 1);
  }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;
  ~TempRegistry() {
    ::unsetenv("QUORVEL_REGISTRY");
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  const std::string& path() const { return m_path; }
  const std::string& dir() const { return m_dir; }

 private:
  std::string m_dir;
  std::string m_path;
};

}  // namespace quorvel::test
