// Joining and leaving COM apartments. Natively there is no marshalling, so an apartment is only the
// per-thread count and mode that the calls report, with the results Windows gives: S_OK for a thread's
// first call, S_FALSE for each further call in the same mode, RPC_E_CHANGED_MODE (nothing counted) for
// a call in the other mode, and CoUninitialize balancing each successful call.
#pragma once

#include "platform/native/com/com_interfaces.h"

enum APTTYPE {
  APTTYPE_CURRENT = -1,
  APTTYPE_STA = 0,
  APTTYPE_MTA = 1,
  APTTYPE_NA = 2,
  APTTYPE_MAINSTA = 3,
};

enum APTTYPEQUALIFIER {
  APTTYPEQUALIFIER_NONE = 0,
  APTTYPEQUALIFIER_IMPLICIT_MTA = 1,
  APTTYPEQUALIFIER_NA_ON_MTA = 2,
  APTTYPEQUALIFIER_NA_ON_STA = 3,
  APTTYPEQUALIFIER_NA_ON_IMPLICIT_MTA = 4,
  APTTYPEQUALIFIER_NA_ON_MAINSTA = 5,
  APTTYPEQUALIFIER_APPLICATION_STA = 6,
};

// E_INVALIDARG for a non-null reserved pointer.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
HRESULT CoInitialize(LPVOID pvReserved);
void CoUninitialize();
// The calling thread's apartment: its own, else the implicit multithreaded one while any thread of the
// process is in the multithreaded apartment, else CO_E_NOTINITIALIZED.
HRESULT CoGetApartmentType(APTTYPE* pAptType, APTTYPEQUALIFIER* pAptQualifier);
