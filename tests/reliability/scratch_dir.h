// A fresh folder in the system's temporary directory, removed with the object.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace quorvel::test {

// Puts the process id and a counter into the path, so that objects alive together, in one process
// or several, get separate directories.
class ScratchDir {
 public:
  ScratchDir() {
    static int counter = 0;
    m_path = std::filesystem::temp_directory_path() /
             ("quorvel-rel-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // An ended process with the same id may have left files here.
    std::filesystem::remove_all(m_path);
    std::filesystem::create_directories(m_path);
  }
  ~ScratchDir() {
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& Path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace quorvel::test
