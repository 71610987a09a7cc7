/*
 * Copies a wide string into COM task memory, treating a null source as an empty string.
 */
#include "baseclasses/co_task_string.h"

#include <cstring>
#include <cwchar>

HRESULT AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn) {
  if (ppszReturn == nullptr) return E_POINTER;
  *ppszReturn = nullptr;
  if (psz == nullptr) psz = L"";
  // The size includes the terminator: with a two-byte WCHAR, "abc" takes (3 + 1) * 2 = 8 bytes.
  const size_t bytes = (std::wcslen(psz) + 1) * sizeof(WCHAR);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, psz, bytes);
  *ppszReturn = copy;
  return S_OK;
}
