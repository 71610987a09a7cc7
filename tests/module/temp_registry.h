// Points this process's registry store at a fresh temporary file for the life of the object.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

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

// Every key path in the store that contains `text` (the digits of a class identifier, say).
inline std::vector<std::wstring> KeysContaining(const std::wstring& text) {
  quorvel::platform::RegistryTree root;
  if (quorvel::platform::RegistryReadTree(HKEY_CLASSES_ROOT, L"", root) != ERROR_SUCCESS) return {L"<unreadable>"};
  std::vector<std::wstring> found;
  auto walk = [&](auto& self, const quorvel::platform::RegistryTree& tree, const std::wstring& path) -> void {
    for (const auto& key : tree.subkeys) {
      const std::wstring child = path.empty() ? key.name : path + L"\\" + key.name;
      if (child.find(text) != std::wstring::npos) found.push_back(child);
      self(self, key, child);
    }
  };
  walk(walk, root, L"");
  return found;
}

}  // namespace quorvel::test
