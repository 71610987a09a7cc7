// Byte builders for crafted stream files: frames of a given header word, ID3v2 tags, temporary files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mpeg/frame_header.h"

namespace quorvel::test {

using Bytes = std::vector<std::uint8_t>;

inline void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// One frame: the header word, then zeros up to the frame's length.
inline Bytes Frame(DWORD header) {
  Bytes bytes(mpeg::FrameLengthOf(header).value_or(4), 0);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(header >> (24 - 8 * i));
  return bytes;
}

inline Bytes Frames(DWORD header, int count) {
  Bytes bytes;
  for (int i = 0; i < count; ++i) Append(bytes, Frame(header));
  return bytes;
}

// An ID3v2 tag header with the four size bytes as given, followed by `body` zero bytes.
inline Bytes Id3Tag(std::uint8_t b6, std::uint8_t b7, std::uint8_t b8, std::uint8_t b9, std::size_t body) {
  Bytes bytes = {'I', 'D', '3', 3, 0, 0, b6, b7, b8, b9};
  bytes.resize(10 + body, 0);
  return bytes;
}

inline void PutBigEndian(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A file in a fresh folder of the system's temporary directory, removed with the object.
class TempFile {
 public:
  explicit TempFile(const Bytes& bytes, const std::string& name = "stream.mp3") {
    static int counter = 0;
    m_dir = std::filesystem::temp_directory_path() /
            ("quorvel-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             std::to_string(reinterpret_cast<std::uintptr_t>(this)) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(m_dir);
    m_path = m_dir / std::filesystem::path(std::u8string(name.begin(), name.end()));
    Write(bytes);
  }
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void Write(const Bytes& bytes) const {
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::filesystem::path& Path() const { return m_path; }
  std::wstring Wide() const { return m_path.wstring(); }
  const std::filesystem::path& Dir() const { return m_dir; }

 private:
  std::filesystem::path m_dir;
  std::filesystem::path m_path;
};

}  // namespace quorvel::test
