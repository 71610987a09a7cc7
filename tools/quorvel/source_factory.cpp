/*
 * Obtains the source filter through COM's own entry points, whichever module provides it.
 * CreateSourceFilter tries the registered class first unless a path is given, then falls back to
 * loading a module and going through its class factory. The module handle ends up in the caller's
 * ModuleHolder, which must outlive the filter because the filter's code lives in that module.
 */
#include "source_factory.h"

#include "filter/mpeg_source_control.h"
#include "hresult_text.h"
#include "cli_args.h"

namespace quorvel::cli {

namespace {
constexpr char kModuleName[] = "Quorvel.ax";
using DllGetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
}  // namespace

// Unloads the code, so objects created from the module must have been released by now.
ModuleHolder::~ModuleHolder() {
  if (m_hModule != nullptr) FreeLibrary(m_hModule);
}

// m_path is set only after a successful load, so an empty Path() also tells callers that no module
// was loaded.
bool ModuleHolder::Load(const std::string& path, std::string* pWhy) {
  const std::optional<std::wstring> wide = Utf8ToWide(path);
  if (!wide || wide->empty()) {
    *pWhy = "the module name " + path + " is not valid UTF-8";
    return false;
  }
  m_hModule = LoadLibraryW(wide->c_str());
  if (m_hModule == nullptr) {
    *pWhy = "cannot load the module " + path + " (" + HresultText(HRESULT_FROM_WIN32(GetLastError())) + ")";
    return false;
  }
  m_path = path;
  return true;
}

FARPROC ModuleHolder::Export(const char* pszName) const {
  return m_hModule == nullptr ? nullptr : GetProcAddress(m_hModule, pszName);
}

namespace {

// Tests by opening for reading, so a file that cannot be opened counts as absent. Sharing write
// access lets a file that another process is writing still be found.
bool FileExists(const std::string& path) {
  const std::optional<std::wstring> wide = Utf8ToWide(path);
  if (!wide) return false;
  const HANDLE hFile = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return false;
  CloseHandle(hFile);
  return true;
}

// dir (ending in a separator) joined with a relative path whose leading "../" climb out of it, so that
// the registered path names the module without detours.
std::string JoinRelative(std::string dir, std::string_view relative) {
  // Each "../" removes one folder from dir: "/usr/bin/" with "../lib/quorvel" becomes "/usr/" and
  // then "/usr/lib/quorvel/". The search starts before the final separator, which it would
  // otherwise find again.
  while (relative.substr(0, 3) == "../") {
    relative.remove_prefix(3);
    const size_t iSlash = dir.find_last_of("/\\", dir.size() >= 2 ? dir.size() - 2 : 0);
    if (iSlash == std::string::npos) break;
    dir.resize(iSlash + 1);
  }
  return dir + std::string(relative) + "/";
}

}  // namespace

std::string ModuleBesideExecutable() {
  WCHAR wszPath[4096];
  const DWORD cch = GetModuleFileNameW(nullptr, wszPath, 4096);
  // A count equal to the buffer size means a truncated path. The bare module name is returned
  // instead, leaving the loader to search for it.
  if (cch == 0 || cch >= 4096) return kModuleName;
  std::string path = WideToUtf8(std::wstring(wszPath, cch));
  const size_t iSlash = path.find_last_of("/\\");
  if (iSlash == std::string::npos) return kModuleName;
  const std::string dir = path.substr(0, iSlash + 1);
  const std::string beside = dir + kModuleName;
  // An installed native tree keeps the module with the libraries: bin/quorvel, lib/quorvel/Quorvel.ax.
  const std::string installed = JoinRelative(dir, QUORVEL_MODULE_FROM_BIN) + kModuleName;
  // The neighbour wins if both exist. If neither does, its path is returned too, so the load error
  // names that place.
  return !FileExists(beside) && FileExists(installed) ? installed : beside;
}

HRESULT CreateSourceFilter(const std::string& modulePath, ModuleHolder* pModule, IBaseFilter** ppFilter,
                           std::string* pWhy) {
  if (modulePath.empty()) {
    // Any failure here, not only a missing registration, leads on to the module; its code is not
    // reported.
    const HRESULT hr = CoCreateInstance(CLSID_MpegSourceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                        reinterpret_cast<void**>(ppFilter));
    if (SUCCEEDED(hr)) return hr;
    *ppFilter = nullptr;
  }
  const std::string path = modulePath.empty() ? ModuleBesideExecutable() : modulePath;
  // Load reports no HRESULT, so the code is generic and *pWhy carries the detail.
  if (!pModule->Load(path, pWhy)) return E_FAIL;
  // Through void(*)(): the one function pointer type that casts to any other without a warning.
  auto pGetClassObject = reinterpret_cast<DllGetClassObjectFn>(
      reinterpret_cast<void (*)()>(pModule->Export("DllGetClassObject")));
  if (pGetClassObject == nullptr) {
    *pWhy = "the module " + path + " has no DllGetClassObject";
    return E_FAIL;
  }
  IClassFactory* pFactory = nullptr;
  HRESULT hr = pGetClassObject(CLSID_MpegSourceFilter, IID_IClassFactory, reinterpret_cast<void**>(&pFactory));
  if (FAILED(hr)) {
    *pWhy = "the module " + path + " gives no class factory for the filter: " + HresultText(hr);
    return hr;
  }
  hr = pFactory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(ppFilter));
  // The factory is needed for one object only; it is released whether or not creation succeeded.
  pFactory->Release();
  if (FAILED(hr)) *pWhy = "the module " + path + " cannot create the filter: " + HresultText(hr);
  return hr;
}

}  // namespace quorvel::cli
