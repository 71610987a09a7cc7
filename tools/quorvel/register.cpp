// Registration goes through the module's own entry points, as regsvr32 does; the listing reads the filter
// mapper: its entries by IFilterMapper2::EnumMatchingFilters, and each entry's details from the registry
// key the moniker names (merit and pins as values under it, or, as the Windows mapper keeps them, in its
// FilterData block).
#include "register.h"

#include <cstdio>

#include "quorvel/mpeg_source_control.h"
#include "host/com_ptr.h"
#include "hresult_text.h"
#include "module/default_source.h"
#include "source_factory.h"
#include "cli_args.h"
#include "cli_text.h"

namespace quorvel::cli {

namespace {

using RegisterFn = HRESULT(STDAPICALLTYPE*)();

// Every failure is one line, "quorvel: WHAT: WHY" (cli_text.h), WHAT the module or the command.
int Usage(const char* pszCommand, const std::string& what) {
  PrintMessage(pszCommand, what + " (usage: quorvel " + pszCommand + " [--module PATH] [--default-source])");
  return 2;
}

struct RegisterArgs {
  std::string modulePath;
  bool bDefaultSource = false;
};

bool ParseRegisterArgs(const std::vector<std::string>& args, RegisterArgs* pArgs, std::string* pWhat) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--module" && i + 1 < args.size() && !args[i + 1].empty()) {
      pArgs->modulePath = args[++i];
    } else if (args[i] == "--default-source") {
      pArgs->bDefaultSource = true;
    } else {
      *pWhat = "unexpected argument " + args[i];
      return false;
    }
  }
  return true;
}

// Why a registration call failed, in words. The module writes the registry through its own copy of the
// platform, so whatever the store told it about itself (which store, what is wrong with it) stays with
// that copy and the code alone comes back. The command asks the store itself: when opening
// HKEY_CLASSES_ROOT\CLSID here fails with the same code, the store is what refused, and this thread's
// text for the code now carries the store's own account of it.
std::string RegistryFailureText(HRESULT hr) {
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) {
    HKEY hKey = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, &hKey);
    if (status == ERROR_SUCCESS) RegCloseKey(hKey);
  }
  return HresultText(hr);
}

int CallModuleEntry(const char* pszCommand, const char* pszEntry, std::string modulePath) {
  if (modulePath.empty()) modulePath = ModuleBesideExecutable();
  ModuleHolder module;
  std::string why;
  if (!module.Load(modulePath, &why)) {
    PrintMessage(pszCommand, why);
    return 1;
  }
  auto pEntry = reinterpret_cast<RegisterFn>(reinterpret_cast<void (*)()>(module.Export(pszEntry)));
  if (pEntry == nullptr) {
    PrintMessage(modulePath, std::string("the module has no ") + pszEntry);
    return 1;
  }
  const HRESULT hr = pEntry();
  if (FAILED(hr)) {
    PrintMessage(modulePath, std::string(pszEntry) + " failed: " + RegistryFailureText(hr));
    return 1;
  }
  std::printf("%s: %s\n", pszCommand[0] == 'r' ? "registered" : "unregistered", modulePath.c_str());
  return 0;
}

const char kMpegAudioFiles[] = "MPEG audio files (.mp3, .mp2, .mpa, and files that begin with an ID3v2 tag or a frame this filter plays)";

using registration::DefaultSourceChange;

// Where this width's copy of the replaced keys is kept, as a user would look for it.
std::string SaveKeyText() {
  return "HKEY_CLASSES_ROOT\\" + WideToUtf8(registration::DefaultSourceSaveKey(CLSID_MpegSourceFilter));
}

int MakeDefaultSource() {
  const registration::DefaultSourceResult result = registration::SetDefaultSource(CLSID_MpegSourceFilter);
  switch (result.change) {
    case DefaultSourceChange::kChanged:
      std::printf("default source for %s; what it replaced is kept under %s\n", kMpegAudioFiles,
                  SaveKeyText().c_str());
      return 0;
    case DefaultSourceChange::kUnchanged:
      std::printf("already the default source for %s; nothing changed\n", kMpegAudioFiles);
      return 0;
    case DefaultSourceChange::kFailed:
      break;
  }
  PrintMessage("register", "cannot make the filter the default source: " + result.why);
  return 1;
}

// bQuietWhenUnchanged: a plain unregister says nothing about a default source that was never made.
int UndoDefaultSource(const char* pszCommand, bool bQuietWhenUnchanged) {
  const registration::DefaultSourceResult result = registration::RestoreDefaultSource(CLSID_MpegSourceFilter);
  switch (result.change) {
    case DefaultSourceChange::kChanged:
      std::printf("default source for MPEG audio files put back as it was\n");
      return 0;
    case DefaultSourceChange::kUnchanged:
      if (!bQuietWhenUnchanged) std::printf("not the default source for MPEG audio files; nothing changed\n");
      return 0;
    case DefaultSourceChange::kFailed:
      break;
  }
  PrintMessage(pszCommand, "cannot put the default source back: " + result.why);
  return 1;
}

// A registry key opened for reading, closed at the end of its scope.
class Key {
 public:
  Key(HKEY hParent, const std::wstring& path) {
    if (RegOpenKeyExW(hParent, path.c_str(), 0, KEY_READ, &m_h) != ERROR_SUCCESS) m_h = nullptr;
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (m_h != nullptr) RegCloseKey(m_h);
  }
  HKEY Get() const { return m_h; }

  bool ReadString(const wchar_t* pszName, std::wstring* pValue) const {
    std::vector<BYTE> data;
    DWORD dwType = 0;
    if (!ReadRaw(pszName, &dwType, &data) || dwType != REG_SZ) return false;
    pValue->assign(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
    while (!pValue->empty() && pValue->back() == L'\0') pValue->pop_back();
    return true;
  }
  bool ReadDword(const wchar_t* pszName, DWORD* pValue) const {
    std::vector<BYTE> data;
    DWORD dwType = 0;
    if (!ReadRaw(pszName, &dwType, &data) || dwType != REG_DWORD || data.size() != 4) return false;
    *pValue = static_cast<DWORD>(data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24));
    return true;
  }
  bool ReadRaw(const wchar_t* pszName, DWORD* pdwType, std::vector<BYTE>* pData) const {
    if (m_h == nullptr) return false;
    DWORD cb = 0;
    if (RegQueryValueExW(m_h, pszName, nullptr, pdwType, nullptr, &cb) != ERROR_SUCCESS) return false;
    pData->resize(cb);
    return RegQueryValueExW(m_h, pszName, nullptr, pdwType, pData->data(), &cb) == ERROR_SUCCESS &&
           (pData->resize(cb), true);
  }
  std::vector<std::wstring> SubKeys() const {
    std::vector<std::wstring> names;
    for (DWORD i = 0; m_h != nullptr; ++i) {
      WCHAR wszName[256];
      DWORD cch = 256;
      if (RegEnumKeyExW(m_h, i, wszName, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      names.emplace_back(wszName, cch);
    }
    return names;
  }

 private:
  HKEY m_h = nullptr;
};

struct PinSummary {
  bool bOutput = false;
  std::wstring name;
};

constexpr DWORD kPinFlagOutput = 0x8;  // REG_PINFLAG_B_OUTPUT

// Pins of a Windows mapper entry's FilterData block: version, merit, pin count, then one record per pin
// that starts with its four-byte tag and its flags.
bool ReadFilterData(const std::vector<BYTE>& data, DWORD* pdwMerit, std::vector<PinSummary>* pPins) {
  auto dword = [&](size_t at) {
    return static_cast<DWORD>(data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) |
                              (static_cast<DWORD>(data[at + 3]) << 24));
  };
  if (data.size() < 16) return false;
  *pdwMerit = dword(4);
  const DWORD cPins = dword(8);
  size_t at = 16;
  for (DWORD i = 0; i < cPins && i < 64; ++i) {
    if (data.size() - at < 24) break;
    PinSummary pin;
    pin.bOutput = (dword(at + 4) & kPinFlagOutput) != 0;
    const DWORD cTypes = dword(at + 12), cMediums = dword(at + 16);
    pPins->push_back(pin);
    at += 24 + static_cast<size_t>(cTypes) * 16 + static_cast<size_t>(cMediums) * 4;
  }
  return true;
}

// "@device:sw:{category}\{instance}" -> "CLSID\{category}\Instance\{instance}"
bool EntryKeyPath(const std::wstring& displayName, std::wstring* pPath) {
  const std::wstring prefix = L"@device:sw:";
  if (displayName.compare(0, prefix.size(), prefix) != 0) return false;
  const std::wstring rest = displayName.substr(prefix.size());
  const size_t iSlash = rest.find(L'\\');
  if (iSlash == std::wstring::npos) return false;
  *pPath = L"CLSID\\" + rest.substr(0, iSlash) + L"\\Instance\\" + rest.substr(iSlash + 1);
  return true;
}

bool IsMissingFileError(DWORD dwError) { return dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND; }

// Why the mapper's entry for a class cannot be created any more, or empty: the class key or its server
// key gone (a half-done unregistration), or the module file the server key names deleted since it was
// registered. A bare module name is found by the loader's search, which this does not repeat, and a
// module that exists but cannot be opened here (permissions) may still load: neither is flagged.
std::string StaleReason(const std::wstring& clsid) {
  if (clsid.empty()) return "the entry names no class";
  Key server(HKEY_CLASSES_ROOT, L"CLSID\\" + clsid + L"\\InprocServer32");
  std::wstring modulePath;
  if (server.Get() == nullptr || !server.ReadString(nullptr, &modulePath) || modulePath.empty()) {
    std::vector<BYTE> raw;
    DWORD dwType = 0;
    if (server.ReadRaw(nullptr, &dwType, &raw) && dwType == REG_EXPAND_SZ) return {};  // needs expanding; not checked
    return "no module is registered for its class";
  }
  if (modulePath.find_first_of(L"\\/") == std::wstring::npos) return {};
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE hFile =
      CreateFileW(modulePath.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile != INVALID_HANDLE_VALUE) {
    CloseHandle(hFile);
    return {};
  }
  if (!IsMissingFileError(GetLastError())) return {};
  return "its module " + WideToUtf8(modulePath) + " no longer exists";
}

void PrintEntry(const std::wstring& keyPath) {
  Key entry(HKEY_CLASSES_ROOT, keyPath);
  if (entry.Get() == nullptr) return;  // gone since the mapper listed it
  std::wstring name, clsid;
  entry.ReadString(L"FriendlyName", &name);
  entry.ReadString(L"CLSID", &clsid);
  DWORD dwMerit = 0;
  bool bMerit = entry.ReadDword(L"Merit", &dwMerit);
  std::vector<PinSummary> pins;
  Key pinsKey(entry.Get(), L"Pins");
  if (pinsKey.Get() != nullptr) {
    for (const std::wstring& sub : pinsKey.SubKeys()) {
      Key pinKey(pinsKey.Get(), sub);
      PinSummary pin;
      DWORD dwFlags = 0;
      pinKey.ReadDword(L"Flags", &dwFlags);
      pin.bOutput = (dwFlags & kPinFlagOutput) != 0;
      pinKey.ReadString(L"Name", &pin.name);
      pins.push_back(pin);
    }
  } else {
    std::vector<BYTE> data;
    DWORD dwType = 0;
    if (entry.ReadRaw(L"FilterData", &dwType, &data) && dwType == REG_BINARY) {
      bMerit = ReadFilterData(data, &dwMerit, &pins) || bMerit;
    }
  }
  std::string pinText;
  for (const PinSummary& p : pins) {
    if (!pinText.empty()) pinText += ", ";
    pinText += (p.bOutput ? "out" : "in");
    if (!p.name.empty()) pinText += " \"" + WideToUtf8(p.name) + "\"";
  }
  char szMerit[16] = "?";
  if (bMerit) std::snprintf(szMerit, sizeof szMerit, "0x%08X", static_cast<unsigned>(dwMerit));
  const std::string stale = StaleReason(clsid);
  std::printf("%s  %s  merit %s  pins %zu%s%s%s%s%s\n", WideToUtf8(clsid).c_str(), WideToUtf8(name).c_str(), szMerit,
              pins.size(), pinText.empty() ? "" : " (", pinText.c_str(), pinText.empty() ? "" : ")",
              stale.empty() ? "" : "  STALE: ", stale.c_str());
}

}  // namespace

int RunRegister(const std::vector<std::string>& args) {
  RegisterArgs parsed;
  std::string what;
  if (!ParseRegisterArgs(args, &parsed, &what)) return Usage("register", what);
  const int rc = CallModuleEntry("register", "DllRegisterServer", parsed.modulePath);
  if (rc != 0 || !parsed.bDefaultSource) return rc;
  return MakeDefaultSource();
}

// --default-source undoes only that and leaves the filter registered; a plain unregister undoes it too
// (and the module's DllUnregisterServer would, for a default source made after this command looked).
int RunUnregister(const std::vector<std::string>& args) {
  RegisterArgs parsed;
  std::string what;
  if (!ParseRegisterArgs(args, &parsed, &what)) return Usage("unregister", what);
  const int rc = UndoDefaultSource("unregister", !parsed.bDefaultSource);
  if (rc != 0 || parsed.bDefaultSource) return rc;
  return CallModuleEntry("unregister", "DllUnregisterServer", parsed.modulePath);
}

int RunFilters(const std::vector<std::string>& args) {
  if (!args.empty()) {
    PrintMessage("filters", "unexpected argument " + args[0] + " (usage: quorvel filters)");
    return 2;
  }
  host::ComPtr<IFilterMapper2> mapper;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                mapper.PutVoid());
  if (FAILED(hr)) {
    PrintMessage("filters", "no filter mapper: " + HresultText(hr));
    return 1;
  }
  host::ComPtr<IEnumMoniker> entries;
  hr = mapper->EnumMatchingFilters(entries.Put(), 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE, FALSE,
                                   0, nullptr, nullptr, nullptr);
  if (FAILED(hr) || !entries) {
    PrintMessage("filters", "the filter mapper cannot list its entries: " + HresultText(hr));
    return 1;
  }
  IMoniker* pMoniker = nullptr;
  while (entries->Next(1, &pMoniker, nullptr) == S_OK) {
    LPOLESTR pszName = nullptr;
    std::wstring keyPath;
    if (SUCCEEDED(pMoniker->GetDisplayName(nullptr, nullptr, &pszName)) && pszName != nullptr &&
        EntryKeyPath(pszName, &keyPath)) {
      PrintEntry(keyPath);
    }
    if (pszName != nullptr) CoTaskMemFree(pszName);
    pMoniker->Release();
  }
  return 0;
}

}  // namespace quorvel::cli
