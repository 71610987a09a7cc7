#include "source_factory.h"

#include "quorvel/mpeg_source_control.h"
#include "hresult_text.h"
#include "cli_args.h"
#include "cli_text.h"
#include "output_check.h"

namespace quorvel::cli {

namespace {
constexpr char kModuleName[] = "Quorvel.ax";
using DllGetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
}  // namespace

// The module stays loaded until the process ends, as one that CoCreateInstance loaded does: unloading
// it at the end of a command only unmapped, one mapping after another, what the process's end drops at
// once (12-27 us of a play).
ModuleHolder::~ModuleHolder() = default;

bool ModuleHolder::Load(const std::string& path, std::string* pWhy) {
  const std::optional<std::wstring> wide = Utf8ToWide(path);
  if (!wide || wide->empty()) {
    *pWhy = "the module name " + path + " is not valid UTF-8";
    return false;
  }
  m_hModule = LoadLibraryW(wide->c_str());
  if (m_hModule == nullptr) {
    m_dwError = GetLastError();
    *pWhy = "cannot load the module " + path + " (" + HresultText(HRESULT_FROM_WIN32(m_dwError)) + ")";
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

// The folder of the running executable, ending in its separator; empty when unknown.
std::string ExecutableFolder() {
  WCHAR wszPath[4096];
  const DWORD cch = GetModuleFileNameW(nullptr, wszPath, 4096);
  if (cch == 0 || cch >= 4096) return std::string();
  std::string path = WideToUtf8(std::wstring(wszPath, cch));
  const size_t iSlash = path.find_last_of("/\\");
  if (iSlash == std::string::npos) return std::string();
  path.resize(iSlash + 1);
  return path;
}

// An installed native tree keeps the module with the libraries: bin/quorvel, lib/quorvel/Quorvel.ax.
std::string InstalledModule(const std::string& dir) {
  return JoinRelative(dir, QUORVEL_MODULE_FROM_BIN) + kModuleName;
}

bool IsMissingFile(DWORD dwError) {
  return dwError == ERROR_MOD_NOT_FOUND || dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND;
}

}  // namespace

std::string ModuleBesideExecutable() {
  const std::string dir = ExecutableFolder();
  if (dir.empty()) return kModuleName;
  const std::string beside = dir + kModuleName;
  const std::string installed = InstalledModule(dir);
  return !FileExists(beside) && FileExists(installed) ? installed : beside;
}

bool ModuleHolder::LoadBesideExecutable(std::string* pWhy) {
  const std::string dir = ExecutableFolder();
  if (dir.empty()) return Load(kModuleName, pWhy);
  // The load itself tells whether the file is there: no separate look at the file system first.
  if (Load(dir + kModuleName, pWhy)) return true;
  if (!IsMissingFile(m_dwError)) return false;
  std::string whyInstalled;
  if (Load(InstalledModule(dir), &whyInstalled)) return true;
  // With neither there, the failure names the module beside the executable.
  if (!IsMissingFile(m_dwError)) *pWhy = whyInstalled;
  return false;
}

std::vector<std::string> ModulesInUse(const std::string& modulePath) {
  if (!modulePath.empty()) return {modulePath};
  std::vector<std::string> modules{ModuleBesideExecutable()};
  WCHAR wszClsid[40] = {};
  StringFromGUID2(CLSID_MpegSourceFilter, wszClsid, 40);
  const std::wstring key = std::wstring(L"CLSID\\") + wszClsid + L"\\InprocServer32";
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
    WCHAR wszPath[4096] = {};
    DWORD cb = sizeof wszPath - sizeof(WCHAR), dwType = 0;
    if (RegQueryValueExW(hKey, nullptr, nullptr, &dwType, reinterpret_cast<LPBYTE>(wszPath), &cb) == ERROR_SUCCESS &&
        dwType == REG_SZ) {
      const std::wstring path(wszPath, cb / sizeof(WCHAR));
      modules.push_back(WideToUtf8(path.substr(0, path.find(L'\0'))));
    }
    RegCloseKey(hKey);
  }
  return modules;
}

int RefuseStreamsOntoInputs(const std::vector<std::string>& files, const std::string& modulePath,
                            bool bLoadsModule) {
  std::vector<std::string> read = files;
  if (bLoadsModule) {
    for (std::string& module : ModulesInUse(modulePath)) read.push_back(std::move(module));
  }
  std::string why;
  bool bErrorToo = false;
  const std::string clash = StandardStreamsOntoInputs(read, &why, &bErrorToo);
  if (clash.empty()) return kExitOk;
  if (!bErrorToo) PrintMessage(clash, why);
  return kExitUsage;
}

HRESULT CreateSourceFilter(const std::string& modulePath, ModuleHolder* pModule, IBaseFilter** ppFilter,
                           std::string* pWhy) {
  if (modulePath.empty()) {
    const HRESULT hr = CoCreateInstance(CLSID_MpegSourceFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                        reinterpret_cast<void**>(ppFilter));
    if (SUCCEEDED(hr)) return hr;
    *ppFilter = nullptr;
  }
  if (!(modulePath.empty() ? pModule->LoadBesideExecutable(pWhy) : pModule->Load(modulePath, pWhy))) return E_FAIL;
  const std::string& path = pModule->Path();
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
  pFactory->Release();
  if (FAILED(hr)) *pWhy = "the module " + path + " cannot create the filter: " + HresultText(hr);
  return hr;
}

}  // namespace quorvel::cli
