/*
 * Writes or removes the registry keys and filter mapper entries for the templates in the module's
 * table. Registration goes from the class keys to the mapper, unregistration the other way round.
 * Both stop at the first failure and return it. The module path comes from g_hInst, so
 * DllEntryPoint must have recorded the handle before.
 */
#include "baseclasses/dll_setup.h"

#include "baseclasses/class_factory.h"
#include "baseclasses/dll_entry.h"
#include "baseclasses/filter_setup.h"

namespace {

const HRESULT kNoSuchEntry = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// CHARS_IN_GUID also counts the terminator, so the prefix needs room for its six visible
// characters only.
constexpr int kKeyNameLength = 6 + CHARS_IN_GUID;  // "CLSID\" and the braced identifier

HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  // A call that fails without saying why must not read as success.
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// The module's path as wide text, from the ANSI path the loader reports.
HRESULT ModulePath(WCHAR (&wszPath)[MAX_PATH]) {
  char achPath[MAX_PATH];
  const DWORD length = GetModuleFileNameA(g_hInst, achPath, MAX_PATH);
  if (length == 0) return LastErrorResult();
  // A path cut to fit would register a module that isn't there.
  if (length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  // The length -1 makes the conversion include the terminator, so wszPath comes out terminated.
  if (MultiByteToWideChar(CP_ACP, 0, achPath, -1, wszPath, MAX_PATH) == 0) return LastErrorResult();
  return S_OK;
}

void ClassKeyName(const CLSID& clsid, WCHAR (&wszKey)[kKeyNameLength]) {
  static constexpr WCHAR kPrefix[] = L"CLSID\\";
  // The prefix is copied without its terminator; StringFromGUID2 continues right after it and ends
  // the whole string.
  for (int i = 0; i < 6; ++i) wszKey[i] = kPrefix[i];
  StringFromGUID2(clsid, wszKey + 6, CHARS_IN_GUID);
}

LONG SetString(HKEY hKey, LPCWSTR pszName, LPCWSTR pszValue) {
  DWORD cch = 0;
  while (pszValue[cch] != L'\0') ++cch;
  // The size of a REG_SZ value is in bytes and includes the terminator: for "Both", cch is 4 and a
  // two-byte WCHAR gives (4 + 1) * 2 = 10.
  return RegSetValueExW(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pszValue),
                        (cch + 1) * static_cast<DWORD>(sizeof(WCHAR)));
}

// CLSID\{class} = name; CLSID\{class}\InprocServer32 = path, ThreadingModel = "Both".
HRESULT RegisterClassKeys(const CFactoryTemplate& pTemplate, LPCWSTR pszModulePath) {
  WCHAR wszKey[kKeyNameLength];
  ClassKeyName(*pTemplate.m_ClsID, wszKey);
  HKEY hClass = nullptr;
  LONG status =
      RegCreateKeyExW(HKEY_CLASSES_ROOT, wszKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &hClass, nullptr);
  // Registry functions return their error code directly, so it is converted here without
  // GetLastError.
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  // A null value name addresses the key's default value.
  status = SetString(hClass, nullptr, pTemplate.m_Name);
  HKEY hServer = nullptr;
  // From here each step runs only while status is still ERROR_SUCCESS, so the first error survives
  // to the end and the keys opened so far are closed on every path.
  if (status == ERROR_SUCCESS) {
    status = RegCreateKeyExW(hClass, L"InprocServer32", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                             &hServer, nullptr);
  }
  if (status == ERROR_SUCCESS) status = SetString(hServer, nullptr, pszModulePath);
  if (status == ERROR_SUCCESS) status = SetString(hServer, L"ThreadingModel", L"Both");
  if (hServer != nullptr) RegCloseKey(hServer);
  RegCloseKey(hClass);
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

HRESULT DeleteClassKeys(const CFactoryTemplate& pTemplate) {
  WCHAR wszKey[kKeyNameLength];
  ClassKeyName(*pTemplate.m_ClsID, wszKey);
  const LONG status = RegDeleteTreeW(HKEY_CLASSES_ROOT, wszKey);
  // A key that is already gone counts as deleted, so unregistering twice succeeds.
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return S_OK;
  return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

HRESULT Tolerated(HRESULT hr) { return hr == kNoSuchEntry ? S_OK : hr; }

HRESULT UseMapper1(IFilterMapper* pMapper, const AMOVIESETUP_FILTER& setup, BOOL bRegister) {
  // The old entry goes first when registering too, so pins and types that the setup data no longer
  // lists don't stay behind.
  HRESULT hr = Tolerated(pMapper->UnregisterFilter(*setup.clsID));
  if (FAILED(hr) || !bRegister) return hr;
  hr = Tolerated(pMapper->RegisterFilter(*setup.clsID, setup.strName, setup.dwMerit));
  // The success test in both loop conditions ends the work at the first failure, which then
  // becomes the result.
  for (UINT p = 0; SUCCEEDED(hr) && p < setup.nPins; ++p) {
    const AMOVIESETUP_PIN& pin = setup.lpPin[p];
    // The mapper takes this identifier by value, so a missing one is passed as CLSID_NULL.
    const CLSID connectsTo = pin.clsConnectsToFilter != nullptr ? *pin.clsConnectsToFilter : CLSID_NULL;
    hr = Tolerated(pMapper->RegisterPin(*setup.clsID, pin.strName, pin.bRendered, pin.bOutput, pin.bZero, pin.bMany,
                                        connectsTo, pin.strConnectsToPin));
    for (UINT t = 0; SUCCEEDED(hr) && t < pin.nMediaTypes; ++t) {
      const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[t];
      hr = Tolerated(pMapper->RegisterPinType(*setup.clsID, pin.strName, *type.clsMajorType, *type.clsMinorType));
    }
  }
  return hr;
}

// Steps shared by registration and unregistration: the filter mapper entries of every template.
HRESULT UpdateMapper(BOOL bRegister) {
  // Only a successful CoInitialize is balanced: the caller's thread may already be in another apartment.
  const HRESULT hrInit = CoInitialize(nullptr);

  IFilterMapper2* pMapper2 = nullptr;
  IFilterMapper* pMapper1 = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&pMapper2));
  // The older mapper is asked for only when the newer one can't be created. If both fail, the loop
  // below doesn't run and the second error is returned.
  if (FAILED(hr)) {
    hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper,
                          reinterpret_cast<void**>(&pMapper1));
  }
  for (int i = 0; SUCCEEDED(hr) && i < g_cTemplates; ++i) {
    const AMOVIESETUP_FILTER* pSetup = g_Templates[i].m_pAMovieSetup_Filter;
    // A template without setup data gets class keys but no mapper entry.
    if (pSetup == nullptr) continue;
    // Exactly one of the two mapper pointers is set once hr is a success.
    hr = pMapper2 != nullptr ? AMovieSetupRegisterFilter2(pSetup, pMapper2, bRegister)
                             : UseMapper1(pMapper1, *pSetup, bRegister);
  }

  // The mappers must be released before CoUninitialize may close COM on this thread.
  if (pMapper2 != nullptr) pMapper2->Release();
  if (pMapper1 != nullptr) pMapper1->Release();
  CoFreeUnusedLibraries();
  if (SUCCEEDED(hrInit)) CoUninitialize();
  return hr;
}

}  // namespace

STDAPI AMovieDllRegisterServer2(BOOL bRegister) {
  WCHAR wszModulePath[MAX_PATH];
  HRESULT hr = ModulePath(wszModulePath);
  if (FAILED(hr)) return hr;

  if (bRegister) {
    // All class keys are in place before the mapper is touched, so it gets no entry for a class
    // whose server isn't registered.
    for (int i = 0; i < g_cTemplates; ++i) {
      hr = RegisterClassKeys(g_Templates[i], wszModulePath);
      if (FAILED(hr)) return hr;
    }
    return UpdateMapper(TRUE);
  }

  hr = UpdateMapper(FALSE);
  if (FAILED(hr)) return hr;
  for (int i = 0; i < g_cTemplates; ++i) {
    hr = DeleteClassKeys(g_Templates[i]);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
