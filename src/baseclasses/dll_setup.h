// Self-registration of a module from its factory template table (class_factory.h).
//
// Registering writes, for every template, HKEY_CLASSES_ROOT\CLSID\{class} with the template's name and
// its InprocServer32 subkey with the module's path and ThreadingModel "Both", then has the filter mapper
// (IFilterMapper2, else IFilterMapper) replace the entry of every template that has setup data.
// Unregistering removes the mapper entries and, only if that worked, the class keys. A mapper that
// answers HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for an entry that isn't there is not failing.
#pragma once

#include "platform/windows_api.h"

// The first failure as an HRESULT, else S_OK.
STDAPI AMovieDllRegisterServer2(BOOL bRegister);
