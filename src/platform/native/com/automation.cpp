#include "platform/native/com/automation.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

// The string's byte count sits in the four bytes before its first character, as callers that read a
// BSTR's length from memory expect. Plain malloc underneath, so that one copy of the static platform
// may free what another allocated.
BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch) {
  const std::size_t cbText = static_cast<std::size_t>(cch) * sizeof(OLECHAR);
  if (cbText > 0xFFFFFFF0u) return nullptr;
  auto* pBlock = static_cast<unsigned char*>(std::malloc(sizeof(DWORD) + cbText + sizeof(OLECHAR)));
  if (pBlock == nullptr) return nullptr;
  const auto cbStored = static_cast<DWORD>(cbText);
  std::memcpy(pBlock, &cbStored, sizeof cbStored);
  auto* psz = reinterpret_cast<OLECHAR*>(pBlock + sizeof(DWORD));
  if (pch != nullptr) {
    std::memcpy(psz, pch, cbText);
  } else {
    std::memset(psz, 0, cbText);
  }
  psz[cch] = 0;
  return psz;
}

BSTR SysAllocString(const OLECHAR* psz) {
  if (psz == nullptr) return nullptr;
  return SysAllocStringLen(psz, static_cast<UINT>(std::wcslen(psz)));
}

UINT SysStringLen(BSTR bstr) {
  if (bstr == nullptr) return 0;
  DWORD cbStored = 0;
  std::memcpy(&cbStored, reinterpret_cast<unsigned char*>(bstr) - sizeof(DWORD), sizeof cbStored);
  return cbStored / sizeof(OLECHAR);
}

void SysFreeString(BSTR bstr) {
  if (bstr != nullptr) std::free(reinterpret_cast<unsigned char*>(bstr) - sizeof(DWORD));
}

constinit const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constinit const IID IID_IAMMediaContent = {
    0xFA2AA8F4, 0x8B62, 0x11D0, {0xA5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};
