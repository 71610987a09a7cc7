// Where the command gets the filter from.
#pragma once

#include <string>

#include "platform/windows_api.h"

namespace quorvel::cli {

// Keeps a module that the command loaded itself until the holder goes.
class ModuleHolder {
 public:
  ModuleHolder() = default;
  ModuleHolder(const ModuleHolder&) = delete;
  ModuleHolder& operator=(const ModuleHolder&) = delete;
  ~ModuleHolder();
  void Hold(HMODULE hModule);

 private:
  HMODULE m_hModule = nullptr;
};

// A new filter with one reference. modulePath, when not empty, names the module to load.
HRESULT CreateSourceFilter(const std::string& modulePath, ModuleHolder* pModule, IBaseFilter** ppFilter,
                           std::string* pWhy);

}  // namespace quorvel::cli
