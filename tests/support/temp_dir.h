// A folder of its own under the system's temporary folder, removed with everything in it.
#pragma once

#include <filesystem>
#include <string>

namespace quorvel::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

  // One owner removes the folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

 private:
  std::filesystem::path m_path;
};

}  // namespace quorvel::test
