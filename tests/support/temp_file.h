// A file in a fresh folder of the system's temporary directory, removed with the object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quorvel::test {

// Writes the given bytes to a named file on construction and lets its TempDir member delete the
// folder afterwards; Write can replace the contents at any time in between.
class TempFile {
 public:
  // The name is taken as UTF-8, whatever the platform's narrow encoding.
  explicit TempFile(const std::vector<std::uint8_t>& bytes, const std::string& name = "stream.mp3")
      : m_path(m_dir.path() / std::filesystem::path(std::u8string(name.begin(), name.end()))) {
    Write(bytes);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void Write(const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::filesystem::path& Path() const { return m_path; }
  std::wstring Wide() const { return m_path.wstring(); }
  const std::filesystem::path& Dir() const { return m_dir.path(); }

 private:
  // Must stay declared before m_path, whose initializer reads the folder's path.
  TempDir m_dir;
  std::filesystem::path m_path;
};

}  // namespace quorvel::test
