// A module with its own copy of the platform, as the product module has: it hands out handles made by
// its copy, for the host's copy to use.
#include "platform/windows_api.h"

extern "C" __attribute__((visibility("default"))) HANDLE QuorvelTestModuleCreateEvent(BOOL manualReset) {
  return CreateEventW(nullptr, manualReset, FALSE, nullptr);
}

extern "C" __attribute__((visibility("default"))) DWORD QuorvelTestModuleWait(HANDLE handle, DWORD milliseconds) {
  return WaitForSingleObject(handle, milliseconds);
}

// Leaves an error object with this description on the calling thread, through the module's copy.
extern "C" __attribute__((visibility("default"))) HRESULT QuorvelTestModuleSetError(const OLECHAR* pszDescription) {
  ICreateErrorInfo* pCreate = nullptr;
  HRESULT hr = CreateErrorInfo(&pCreate);
  if (FAILED(hr)) return hr;
  IErrorInfo* pInfo = nullptr;
  hr = pCreate->SetDescription(const_cast<LPOLESTR>(pszDescription));
  if (SUCCEEDED(hr)) hr = pCreate->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&pInfo));
  pCreate->Release();
  if (FAILED(hr)) return hr;
  hr = SetErrorInfo(0, pInfo);
  pInfo->Release();
  return hr;
}

// Takes the calling thread's error object through the module's copy.
extern "C" __attribute__((visibility("default"))) HRESULT QuorvelTestModuleTakeError(IErrorInfo** ppInfo) {
  return GetErrorInfo(0, ppInfo);
}
