#include "module/default_source.h"

#include <iterator>
#include <vector>

#include "filter/default_source_class.h"
#include "platform/registry_transaction.h"

namespace quorvel::registration {

namespace {

// The keys the change touches. The extension keys go; the MPEG audio subtype's key (under
// MEDIATYPE_Stream) is replaced by ours.
const wchar_t* const kExtensionKeys[] = {
    L"Media Type\\Extensions\\.mp3",
    L"Media Type\\Extensions\\.mp2",
    L"Media Type\\Extensions\\.mpa",
};
const wchar_t kPatternParents[][64] = {
    L"Media Type",
    L"Media Type\\{e436eb83-524f-11ce-9f53-0020af0ba770}",
};
const wchar_t kPatternKey[] =
    L"Media Type\\{e436eb83-524f-11ce-9f53-0020af0ba770}\\{e436eb87-524f-11ce-9f53-0020af0ba770}";
// The leading frames the filter offers a type for, by the header's second byte (111VVLLP: V the version,
// L the layer): MPEG-1 in all three layers (VV = 11), and Layer III (LL = 01) of MPEG-2 (VV = 10) and
// MPEG-2.5 (VV = 00), whose one differing bit the mask leaves out. MPEG-2 and MPEG-2.5 Layers I and II
// match neither and keep the system's source. A leading ID3v2 tag: "ID3" (a longer pattern over the
// tag's version and size bytes missed real tagged files); what stands behind a tag no pattern can see.
const wchar_t* const kPatterns[] = {L"0,2,fff8,fff8", L"0,2,ffee,ffe2", L"0,3,,494433"};

// Where releases before this one kept the copy, for both widths at once.
const wchar_t kLegacySaveKey[] = L"Quorvel.DefaultSource";

// Names inside the save key.
const wchar_t kComplete[] = L"Complete";       // DWORD 1 once every copy is written
const wchar_t kCreated[] = L"CreatedParents";  // REG_MULTI_SZ: the parents we had to create
const wchar_t kPath[] = L"Path";
const wchar_t kExisted[] = L"Existed";
const wchar_t kSaved[] = L"Saved";

constexpr DWORD kMaxValueName = 16384;  // the registry's limit, with the terminator
constexpr DWORD kMaxKeyName = 256;

// An open key, closed at the end of its scope.
class OpenKey {
 public:
  OpenKey() = default;
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  ~OpenKey() {
    if (m_h != nullptr) RegCloseKey(m_h);
  }
  LSTATUS Open(HKEY hParent, const std::wstring& path, REGSAM access) {
    return RegOpenKeyExW(hParent, path.c_str(), 0, access, &m_h);
  }
  LSTATUS Create(HKEY hParent, const std::wstring& path) {
    return RegCreateKeyExW(hParent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                           &m_h, nullptr);
  }
  HKEY Get() const { return m_h; }

 private:
  HKEY m_h = nullptr;
};

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int cb = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                     nullptr);
  if (cb <= 0) return std::string();
  std::string narrow(static_cast<size_t>(cb), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), narrow.data(), cb, nullptr, nullptr);
  return narrow;
}

// The system's words for a registry code, with what the platform noted about its cause; read at once,
// before another call replaces the note.
std::string ErrorText(LSTATUS status) {
  char text[1024] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(status), 0, text, sizeof text, nullptr);
  std::string words(text, n);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.')) {
    words.pop_back();
  }
  if (words.empty()) words = "error " + std::to_string(status);
  return words;
}

// The failure being built: the first one is kept, so an undo's own failures never hide the cause.
struct Failure {
  LSTATUS status = ERROR_SUCCESS;
  std::string why;
};

bool Fail(Failure* pFailure, const std::wstring& path, const char* what, LSTATUS status) {
  if (pFailure->why.empty()) {
    pFailure->status = status;
    pFailure->why = std::string(what) + " HKEY_CLASSES_ROOT\\" + Utf8(path) + ": " + ErrorText(status);
  }
  return false;
}

// Two identifiers in text, compared without regard to the case of their hexadecimal digits.
bool SameGuidText(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::wstring ClassText(REFCLSID clsid) {
  WCHAR wsz[CHARS_IN_GUID];
  StringFromGUID2(clsid, wsz, CHARS_IN_GUID);
  return wsz;
}

bool KeyExists(const std::wstring& path) {
  OpenKey key;
  return key.Open(HKEY_CLASSES_ROOT, path, KEY_READ) == ERROR_SUCCESS;
}

LSTATUS SetString(HKEY hKey, const wchar_t* pszName, const std::wstring& value) {
  return RegSetValueExW(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

LSTATUS SetDword(HKEY hKey, const wchar_t* pszName, DWORD dwValue) {
  return RegSetValueExW(hKey, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue), sizeof dwValue);
}

// A value's bytes; false when it is missing.
bool ReadValue(HKEY hKey, const wchar_t* pszName, DWORD* pdwType, std::vector<BYTE>* pData) {
  DWORD cb = 0;
  if (RegQueryValueExW(hKey, pszName, nullptr, pdwType, nullptr, &cb) != ERROR_SUCCESS) return false;
  pData->resize(cb);
  if (RegQueryValueExW(hKey, pszName, nullptr, pdwType, pData->data(), &cb) != ERROR_SUCCESS) return false;
  pData->resize(cb);
  return true;
}

// The strings of a REG_SZ or REG_MULTI_SZ value, each without its terminator.
std::vector<std::wstring> ReadStrings(HKEY hKey, const wchar_t* pszName) {
  std::vector<std::wstring> strings;
  DWORD dwType = 0;
  std::vector<BYTE> data;
  if (!ReadValue(hKey, pszName, &dwType, &data) || (dwType != REG_SZ && dwType != REG_MULTI_SZ)) return strings;
  const auto* p = reinterpret_cast<const wchar_t*>(data.data());
  const size_t cch = data.size() / sizeof(wchar_t);
  std::wstring current;
  for (size_t i = 0; i < cch; ++i) {
    if (p[i] != L'\0') {
      current.push_back(p[i]);
    } else if (!current.empty()) {
      strings.push_back(current);
      current.clear();
    }
  }
  if (!current.empty()) strings.push_back(current);
  return strings;
}

bool ReadDword(HKEY hKey, const wchar_t* pszName, DWORD* pdwValue) {
  DWORD dwType = 0;
  std::vector<BYTE> data;
  if (!ReadValue(hKey, pszName, &dwType, &data) || dwType != REG_DWORD || data.size() != sizeof(DWORD)) return false;
  *pdwValue = static_cast<DWORD>(data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24));
  return true;
}

std::vector<std::wstring> SubKeyNames(HKEY hKey) {
  std::vector<std::wstring> names;
  for (DWORD i = 0;; ++i) {
    WCHAR wszName[kMaxKeyName];
    DWORD cch = kMaxKeyName;
    if (RegEnumKeyExW(hKey, i, wszName, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(wszName, cch);
  }
  return names;
}

// Copies every value and subkey of hFrom into hTo, values in their enumeration order so that a copy
// back lists them as the original did.
LSTATUS CopyTree(HKEY hFrom, HKEY hTo) {
  std::vector<WCHAR> name(kMaxValueName);
  for (DWORD i = 0;; ++i) {
    DWORD cch = kMaxValueName, dwType = 0, cb = 0;
    LSTATUS status = RegEnumValueW(hFrom, i, name.data(), &cch, nullptr, &dwType, nullptr, &cb);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return status;
    std::vector<BYTE> data(cb);
    cch = kMaxValueName;
    status = RegEnumValueW(hFrom, i, name.data(), &cch, nullptr, &dwType, data.data(), &cb);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(hTo, name.data(), 0, dwType, data.data(), cb);
    if (status != ERROR_SUCCESS) return status;
  }
  for (const std::wstring& sub : SubKeyNames(hFrom)) {
    OpenKey from, to;
    LSTATUS status = from.Open(hFrom, sub, KEY_READ);
    if (status == ERROR_SUCCESS) status = to.Create(hTo, sub);
    if (status == ERROR_SUCCESS) status = CopyTree(from.Get(), to.Get());
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

LSTATUS CopyKey(const std::wstring& from, const std::wstring& to) {
  OpenKey source, target;
  LSTATUS status = source.Open(HKEY_CLASSES_ROOT, from, KEY_READ);
  if (status == ERROR_SUCCESS) status = target.Create(HKEY_CLASSES_ROOT, to);
  if (status == ERROR_SUCCESS) status = CopyTree(source.Get(), target.Get());
  return status;
}

// Deletes the key with everything below it; a key that is not there counts as deleted.
LSTATUS DeleteKey(const std::wstring& path) {
  const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
  if (KeyExists(path)) {
    const LSTATUS deleted = RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) return deleted;
  }
  return ERROR_SUCCESS;
}

bool KeyIsEmpty(const std::wstring& path) {
  OpenKey key;
  if (key.Open(HKEY_CLASSES_ROOT, path, KEY_READ) != ERROR_SUCCESS) return false;
  WCHAR wszName[kMaxKeyName];
  DWORD cch = kMaxKeyName;
  if (RegEnumKeyExW(key.Get(), 0, wszName, &cch, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) return false;
  std::vector<WCHAR> name(kMaxValueName);
  cch = kMaxValueName;
  return RegEnumValueW(key.Get(), 0, name.data(), &cch, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
}

std::vector<std::wstring> TouchedKeys() {
  std::vector<std::wstring> keys(std::begin(kExtensionKeys), std::end(kExtensionKeys));
  keys.emplace_back(kPatternKey);
  return keys;
}

// Copies every key the change will touch, and the names of the parents it will create, under the save
// key; marks the copy complete last, so that a copy cut short is never taken for the original.
bool SaveTouchedKeys(const std::wstring& save, Failure* pWhy) {
  OpenKey root;
  LSTATUS status = root.Create(HKEY_CLASSES_ROOT, save);
  if (status != ERROR_SUCCESS) {
    return Fail(pWhy, save, "cannot create", status);
  }
  const std::vector<std::wstring> touched = TouchedKeys();
  for (size_t i = 0; i < touched.size(); ++i) {
    const std::wstring entryPath = save + L"\\" + std::to_wstring(i);
    const bool bExisted = KeyExists(touched[i]);
    OpenKey entry;
    status = entry.Create(HKEY_CLASSES_ROOT, entryPath);
    if (status == ERROR_SUCCESS) status = SetString(entry.Get(), kPath, touched[i]);
    if (status == ERROR_SUCCESS) status = SetDword(entry.Get(), kExisted, bExisted ? 1 : 0);
    if (status == ERROR_SUCCESS && bExisted) status = CopyKey(touched[i], entryPath + L"\\" + kSaved);
    if (status != ERROR_SUCCESS) {
      return Fail(pWhy, touched[i], "cannot keep a copy of", status);
    }
  }
  std::wstring created;  // REG_MULTI_SZ: each name with its terminator, one more at the end
  for (const wchar_t* pszParent : kPatternParents) {
    if (!KeyExists(pszParent)) created += std::wstring(pszParent) + L'\0';
  }
  created += L'\0';
  status = RegSetValueExW(root.Get(), kCreated, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(created.data()),
                          static_cast<DWORD>(created.size() * sizeof(wchar_t)));
  if (status == ERROR_SUCCESS) status = SetDword(root.Get(), kComplete, 1);
  if (status != ERROR_SUCCESS) return Fail(pWhy, save, "cannot write", status);
  return true;
}

bool ApplyDefaultSource(Failure* pWhy) {
  for (const std::wstring& path : TouchedKeys()) {
    const LSTATUS status = DeleteKey(path);
    if (status != ERROR_SUCCESS) return Fail(pWhy, path, "cannot remove", status);
  }
  // The graph builder creates the filter under its default-source class (filter/default_source_class.h).
  const std::wstring wszClsid = ClassText(CLSID_MpegDefaultSource);
  OpenKey key;
  LSTATUS status = key.Create(HKEY_CLASSES_ROOT, kPatternKey);
  for (size_t i = 0; status == ERROR_SUCCESS && i < std::size(kPatterns); ++i) {
    status = SetString(key.Get(), std::to_wstring(i).c_str(), kPatterns[i]);
  }
  if (status == ERROR_SUCCESS) status = SetString(key.Get(), L"Source Filter", wszClsid);
  if (status != ERROR_SUCCESS) return Fail(pWhy, kPatternKey, "cannot write", status);
  return true;
}

DefaultSourceChange Restore(const std::wstring& save, Failure* pWhy) {
  OpenKey root;
  // Only a missing copy means there is nothing to put back; a store that cannot be read says so.
  if (const LSTATUS status = root.Open(HKEY_CLASSES_ROOT, save, KEY_READ); status != ERROR_SUCCESS) {
    if (status == ERROR_FILE_NOT_FOUND) return DefaultSourceChange::kUnchanged;
    Fail(pWhy, save, "cannot read", status);
    return DefaultSourceChange::kFailed;
  }
  DWORD dwComplete = 0;
  if (!ReadDword(root.Get(), kComplete, &dwComplete) || dwComplete != 1) {
    // A copy that a failed register left behind: nothing of the system's keys was changed after it.
    const LSTATUS status = DeleteKey(save);
    if (status != ERROR_SUCCESS) {
      Fail(pWhy, save, "cannot remove", status);
      return DefaultSourceChange::kFailed;
    }
    return DefaultSourceChange::kUnchanged;
  }
  for (const std::wstring& sub : SubKeyNames(root.Get())) {
    OpenKey entry;
    LSTATUS status = entry.Open(root.Get(), sub, KEY_READ);
    const std::vector<std::wstring> path = status == ERROR_SUCCESS ? ReadStrings(entry.Get(), kPath)
                                                                   : std::vector<std::wstring>();
    DWORD dwExisted = 0;
    if (status != ERROR_SUCCESS || path.size() != 1 || !ReadDword(entry.Get(), kExisted, &dwExisted)) {
      if (pWhy->why.empty()) {
        pWhy->status = ERROR_REGISTRY_CORRUPT;
        pWhy->why = "the copy under HKEY_CLASSES_ROOT\\" + Utf8(save + L"\\" + sub) + " is damaged; left in place";
      }
      return DefaultSourceChange::kFailed;
    }
    status = DeleteKey(path[0]);
    if (status == ERROR_SUCCESS && dwExisted == 1) status = CopyKey(save + L"\\" + sub + L"\\" + kSaved, path[0]);
    if (status != ERROR_SUCCESS) {
      Fail(pWhy, path[0], "cannot restore", status);
      pWhy->why += " (the copy stays under HKEY_CLASSES_ROOT\\" + Utf8(save) + ")";
      return DefaultSourceChange::kFailed;
    }
  }
  // The parents we created, deepest first, unless something else has come to live in them since.
  const std::vector<std::wstring> created = ReadStrings(root.Get(), kCreated);
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    if (KeyIsEmpty(*it)) RegDeleteKeyW(HKEY_CLASSES_ROOT, it->c_str());
  }
  const LSTATUS status = DeleteKey(save);
  if (status != ERROR_SUCCESS) {
    Fail(pWhy, save, "cannot remove", status);
    return DefaultSourceChange::kFailed;
  }
  return DefaultSourceChange::kChanged;
}

DefaultSourceChange Set(REFCLSID clsid, Failure* pWhy) {
  for (const std::wstring& server : {L"CLSID\\" + ClassText(clsid) + L"\\InprocServer32",
                                     L"CLSID\\" + ClassText(CLSID_MpegDefaultSource) + L"\\InprocServer32"}) {
    if (!KeyExists(server)) {
      pWhy->status = ERROR_FILE_NOT_FOUND;
      pWhy->why = "the filter is not registered (HKEY_CLASSES_ROOT\\" + Utf8(server) + " is missing)";
      return DefaultSourceChange::kFailed;
    }
  }
  const std::wstring save = DefaultSourceSaveKey(clsid);
  OpenKey saved;
  const LSTATUS status = saved.Open(HKEY_CLASSES_ROOT, save, KEY_READ);
  if (status == ERROR_SUCCESS) return DefaultSourceChange::kUnchanged;
  if (status != ERROR_FILE_NOT_FOUND) {
    Fail(pWhy, save, "cannot read", status);
    return DefaultSourceChange::kFailed;
  }
  if (!SaveTouchedKeys(save, pWhy)) {
    DeleteKey(save);
    return DefaultSourceChange::kFailed;
  }
  if (!ApplyDefaultSource(pWhy)) {
    Failure ignored;
    Restore(save, &ignored);
    return DefaultSourceChange::kFailed;
  }
  return DefaultSourceChange::kChanged;
}

// Runs one change inside a registry transaction and saves it.
template <typename Fn>
DefaultSourceResult InTransaction(Fn&& change) {
  DefaultSourceResult result;
  quorvel::platform::RegistryTransaction transaction;
  if (transaction.Status() != ERROR_SUCCESS) {
    result.status = transaction.Status();
    result.why = "the registry cannot be changed now: " + ErrorText(result.status);
    return result;
  }
  Failure failure;
  result.change = change(&failure);
  const LSTATUS committed = transaction.Commit();
  if (committed != ERROR_SUCCESS && result.change != DefaultSourceChange::kFailed) {
    result.change = DefaultSourceChange::kFailed;
    failure = Failure{};
    failure.status = committed;
    failure.why = "the change cannot be saved: " + ErrorText(committed);
  }
  result.status = failure.status;
  result.why = failure.why;
  return result;
}

}  // namespace

std::wstring DefaultSourceSaveKey(REFCLSID clsid) { return L"CLSID\\" + ClassText(clsid) + L"\\DefaultSource"; }

DefaultSourceResult SetDefaultSource(REFCLSID clsid) {
  return InTransaction([&](Failure* pWhy) { return Set(clsid, pWhy); });
}

DefaultSourceResult RestoreDefaultSource(REFCLSID clsid) {
  const std::wstring save = DefaultSourceSaveKey(clsid);
  return InTransaction([&](Failure* pWhy) {
    // Only a missing copy sends us on; a store that cannot be read says so in Restore.
    OpenKey own;
    if (own.Open(HKEY_CLASSES_ROOT, save, KEY_READ) != ERROR_FILE_NOT_FOUND) return Restore(save, pWhy);
    // Earlier releases kept one copy for both widths at the top of HKEY_CLASSES_ROOT. It belongs to the
    // view whose MPEG audio key names our class: that is the view it was made in.
    OpenKey legacy;
    if (legacy.Open(HKEY_CLASSES_ROOT, kLegacySaveKey, KEY_READ) != ERROR_SUCCESS) return DefaultSourceChange::kUnchanged;
    OpenKey pattern;
    if (pattern.Open(HKEY_CLASSES_ROOT, kPatternKey, KEY_READ) != ERROR_SUCCESS) return DefaultSourceChange::kUnchanged;
    const std::vector<std::wstring> source = ReadStrings(pattern.Get(), L"Source Filter");
    if (source.size() != 1 ||
        (!SameGuidText(source[0], ClassText(clsid)) && !SameGuidText(source[0], ClassText(CLSID_MpegDefaultSource)))) {
      return DefaultSourceChange::kUnchanged;
    }
    return Restore(kLegacySaveKey, pWhy);
  });
}

}  // namespace quorvel::registration
