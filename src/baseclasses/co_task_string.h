// Strings handed to a COM caller, who frees them with CoTaskMemFree.
#pragma once

#include "platform/windows_api.h"

// *ppszReturn := a CoTaskMemAlloc'd copy of psz (with its terminator). E_POINTER for a null
// ppszReturn, E_OUTOFMEMORY (and null) when the memory can't be had.
HRESULT AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn);
