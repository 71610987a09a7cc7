// Where the command gets the filter from: never from code linked into it, so that every run crosses the
// module boundary as a host's would. A registered filter comes from CoCreateInstance; otherwise the
// command loads the module that sits beside its executable (or the one --module names) and asks its
// DllGetClassObject for the class factory.
#pragma once

#include <string>
#include <vector>

#include "platform/windows_api.h"

namespace quorvel::cli {

// A module that the command loaded itself; it stays loaded until the process ends.
class ModuleHolder {
 public:
  ModuleHolder() = default;
  ModuleHolder(const ModuleHolder&) = delete;
  ModuleHolder& operator=(const ModuleHolder&) = delete;
  ~ModuleHolder();
  // Loads the module at path (UTF-8); false with the reason in *pWhy.
  bool Load(const std::string& path, std::string* pWhy);
  // Loads the module beside the running executable, or else the one of an installed tree (as
  // ModuleBesideExecutable chooses); false with the reason, which names the one beside, in *pWhy.
  bool LoadBesideExecutable(std::string* pWhy);
  // The named export of the loaded module, or null.
  FARPROC Export(const char* pszName) const;
  // The path the module was loaded from; empty while none is.
  const std::string& Path() const { return m_path; }

 private:
  HMODULE m_hModule = nullptr;
  DWORD m_dwError = ERROR_SUCCESS;  // why the last Load failed
  std::string m_path;
};

// The module that sits beside the running executable, or else the one of an installed tree (the
// module's folder relative to the executable's, QUORVEL_MODULE_FROM_BIN).
std::string ModuleBesideExecutable();

// The modules a command may load the filter from, which it must never write: the one --module names, or
// else the registered class's module and the one beside the executable (or of the installed tree).
std::vector<std::string> ModulesInUse(const std::string& modulePath);

// kExitOk when neither standard output nor standard error leads to a file the command reads (files, and
// with bLoadsModule the modules of ModulesInUse(modulePath)); else says so, on standard error unless
// that is the file, and returns kExitUsage: nothing is read or written then.
int RefuseStreamsOntoInputs(const std::vector<std::string>& files, const std::string& modulePath,
                            bool bLoadsModule = true);

// A new filter with one reference. modulePath, when not empty, names the module to load and skips the
// registration.
HRESULT CreateSourceFilter(const std::string& modulePath, ModuleHolder* pModule, IBaseFilter** ppFilter,
                           std::string* pWhy);

}  // namespace quorvel::cli
