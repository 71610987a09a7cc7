/*
 * Turns a class identifier into a class object, and through it into a new object. A request passes
 * from CoCreateInstance to CoGetClassObject and GetClassObject, which tries the built-in classes
 * first, then has FindServerPath name a module file and ServerEntry supply that module's entry
 * point. Loaded modules sit in one process-wide list guarded by g_serversLock: ServerEntry adds to
 * it, CoFreeUnusedLibraries takes out what may go. The GUID text routines give the lookup its
 * braced key name and can also be called on their own.
 */
#include "platform/native/com/com_activation.h"

#include <atomic>
#include <cwchar>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/native/com/builtin_classes.h"
#include "platform/native/com/module_api.h"
#include "platform/native/com/task_memory.h"
#include "platform/native/registry/registry.h"

namespace {

using GetClassObjectFunction = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
using CanUnloadNowFunction = HRESULT(STDAPICALLTYPE*)();

// One listed module, together with the reference LoadLibraryW took on it. getClassObject is never
// null, because ServerEntry turns away a module without it; canUnloadNow may be null, and
// CoFreeUnusedLibraries then leaves the module loaded.
struct LoadedServer {
  std::wstring path;
  HMODULE module;
  GetClassObjectFunction getClassObject;
  CanUnloadNowFunction canUnloadNow;
};

// Guards the list behind Servers(). It is not recursive, so a module's DllCanUnloadNow, which runs
// with it held, must not call back into a function here that takes it.
std::mutex g_serversLock;
std::vector<LoadedServer>& Servers() {
  // A module still held at exit stays loaded; only the list goes.
  static std::vector<LoadedServer> servers;
  return servers;
}

// The module file registered for a class, or the failure that ends the lookup.
HRESULT FindServerPath(REFCLSID rclsid, std::wstring& path) {
  wchar_t clsid[CHARS_IN_GUID];
  StringFromGUID2(rclsid, clsid, CHARS_IN_GUID);
  const std::wstring keyName = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_READ, &key);
  if (status == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  DWORD type = 0;
  DWORD size = 0;
  status = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size);
  // One character more than the stored data, zero-filled, so that the text ends even if it was
  // stored without a terminator: 20 bytes with a four-byte wchar_t give 5 + 1 characters.
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (status == ERROR_SUCCESS) {
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
  }
  RegCloseKey(key);
  if (status == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  // Both string types are used as stored; variables in a REG_EXPAND_SZ value are not expanded.
  if (type != REG_SZ && type != REG_EXPAND_SZ) return REGDB_E_CLASSNOTREG;
  // Cuts the terminator and padding, which would otherwise count in the size and keep an empty
  // value from testing as empty.
  value.resize(std::wcslen(value.c_str()));
  if (value.empty()) return REGDB_E_CLASSNOTREG;
  path = std::move(value);
  return S_OK;
}

// The class-object entry of the module at path, loading it on first use.
HRESULT ServerEntry(const std::wstring& path, GetClassObjectFunction& getClassObject) {
  // Held across the load as well, so that two threads asking for the same new path load and list
  // it once.
  std::lock_guard<std::mutex> guard(g_serversLock);
  for (const LoadedServer& server : Servers()) {
    // The match is on exact text: two spellings of one file get two entries, each with its own
    // reference.
    if (server.path == path) {
      getClassObject = server.getClassObject;
      return S_OK;
    }
  }
  HMODULE module = LoadLibraryW(path.c_str());
  if (module == nullptr) return CO_E_DLLNOTFOUND;
  // The exports' real types; GetProcAddress's result type says nothing about them.
  auto entry = reinterpret_cast<GetClassObjectFunction>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  if (entry == nullptr) {
    // The module will not be listed, so the reference just taken has to be given back here.
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  auto canUnload =
      reinterpret_cast<CanUnloadNowFunction>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  Servers().push_back(LoadedServer{path, module, entry, canUnload});
  getClassObject = entry;
  return S_OK;
}

HRESULT GetClassObject(REFCLSID rclsid, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_INVALIDARG;
  *ppv = nullptr;
  // Only this bit matters: CLSCTX_ALL passes, CLSCTX_LOCAL_SERVER alone does not.
  if ((dwClsContext & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  HRESULT builtin = S_OK;
  // When this returns true, the result in `builtin` is final, even if it is a failure, and the
  // registry is not consulted.
  if (quorvel::platform::detail::GetBuiltinClassObject(rclsid, riid, ppv, builtin)) return builtin;
  std::wstring path;
  HRESULT hr = FindServerPath(rclsid, path);
  if (FAILED(hr)) return hr;
  GetClassObjectFunction getClassObject = nullptr;
  hr = ServerEntry(path, getClassObject);
  if (FAILED(hr)) return hr;
  // The lock is already released here, so a module may activate other classes from within its
  // DllGetClassObject.
  return getClassObject(rclsid, riid, ppv);
}

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  return -1;
}

// Reads `digits` hex digits at text[pos].
bool ReadHex(LPCOLESTR text, std::size_t pos, int digits, std::uint32_t& out) {
  out = 0;
  for (int i = 0; i < digits; ++i) {
    const int v = HexValue(text[pos + static_cast<std::size_t>(i)]);
    if (v < 0) return false;
    // "1F" gives 1 * 16 + 15 = 31. Eight digits are the most that 32 bits can hold.
    out = out * 16 + static_cast<std::uint32_t>(v);
  }
  return true;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO*, REFIID riid, LPVOID* ppv) {
  try {
    return GetClassObject(rclsid, dwClsContext, riid, ppv);
  } catch (const std::bad_alloc&) {
    // Building the key name or growing the list can throw; callers get a result code instead of a
    // C++ exception.
    return E_OUTOFMEMORY;
  }
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (factory == nullptr) return E_UNEXPECTED;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  // The factory was needed for this one call only, so its reference is dropped whether or not
  // creation succeeded.
  factory->Release();
  return hr;
}

void CoFreeUnusedLibraries() {
  std::vector<HMODULE> unused;
  {
    std::lock_guard<std::mutex> guard(g_serversLock);
    std::vector<LoadedServer>& servers = Servers();
    try {
      // Reserving up front means push_back cannot throw in the loop below, where a throw would
      // lose modules already taken off the list.
      unused.reserve(servers.size());
    } catch (const std::bad_alloc&) {
      return;  // nothing is unloaded this time
    }
    for (auto it = servers.begin(); it != servers.end();) {
      if (it->canUnloadNow != nullptr && it->canUnloadNow() == S_OK) {
        unused.push_back(it->module);
        it = servers.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Unloading runs the modules' destructor functions, so it waits until g_serversLock is released.
  for (HMODULE module : unused) FreeLibrary(module);
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  if (lpsz == nullptr || cchMax < CHARS_IN_GUID) return 0;
  static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
  int pos = 0;
  auto put = [&](std::uint32_t value, int digits) {
    // Takes the highest digit first: 0x1A2B with 4 digits uses shifts 12, 8, 4 and 0 and writes
    // "1A2B".
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) lpsz[pos++] = kHex[(value >> shift) & 15];
  };
  lpsz[pos++] = L'{';
  put(rguid.Data1, 8);
  lpsz[pos++] = L'-';
  put(rguid.Data2, 4);
  lpsz[pos++] = L'-';
  put(rguid.Data3, 4);
  lpsz[pos++] = L'-';
  put(rguid.Data4[0], 2);
  put(rguid.Data4[1], 2);
  lpsz[pos++] = L'-';
  for (int i = 2; i < 8; ++i) put(rguid.Data4[i], 2);
  lpsz[pos++] = L'}';
  lpsz[pos++] = L'\0';
  return pos;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
  if (lplpsz == nullptr) return E_INVALIDARG;
  *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc(CHARS_IN_GUID * sizeof(OLECHAR)));
  if (*lplpsz == nullptr) return E_OUTOFMEMORY;
  StringFromGUID2(rclsid, *lplpsz, CHARS_IN_GUID);
  return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (lpsz == nullptr || pclsid == nullptr) return E_INVALIDARG;
  // The length is checked first, which makes the fixed positions here and in the ReadHex calls
  // below valid to read.
  if (std::wcslen(lpsz) != CHARS_IN_GUID - 1 || lpsz[0] != L'{' || lpsz[9] != L'-' || lpsz[14] != L'-' ||
      lpsz[19] != L'-' || lpsz[24] != L'-' || lpsz[37] != L'}') {
    return CO_E_CLASSSTRING;
  }
  // Filled in locally, so *pclsid stays untouched when a later digit turns out to be bad.
  GUID guid{};
  std::uint32_t part = 0;
  if (!ReadHex(lpsz, 1, 8, part)) return CO_E_CLASSSTRING;
  guid.Data1 = part;
  if (!ReadHex(lpsz, 10, 4, part)) return CO_E_CLASSSTRING;
  guid.Data2 = static_cast<std::uint16_t>(part);
  if (!ReadHex(lpsz, 15, 4, part)) return CO_E_CLASSSTRING;
  guid.Data3 = static_cast<std::uint16_t>(part);
  // Where each Data4 byte starts; the jump from 22 to 25 steps over the hyphen at 24.
  static constexpr std::size_t kBytePositions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(lpsz, kBytePositions[i], 2, part)) return CO_E_CLASSSTRING;
    guid.Data4[i] = static_cast<std::uint8_t>(part);
  }
  *pclsid = guid;
  return S_OK;
}

namespace quorvel::platform {

// Counts list entries, so built-in classes never add to it.
int LoadedServerCount() {
  std::lock_guard<std::mutex> guard(g_serversLock);
  return static_cast<int>(Servers().size());
}

}  // namespace quorvel::platform
