// The filter mapper for native builds: CLSID_FilterMapper2 (IFilterMapper2) and CLSID_FilterMapper
// (IFilterMapper) over one set of entries kept in the registry store (registry.h).
//
// An entry lives under HKEY_CLASSES_ROOT\CLSID\{category}\Instance\{instance}, the instance name being
// the filter's class identifier unless the caller names one, and the category CLSID_LegacyAmFilterCategory
// unless the caller names one:
//   FriendlyName  REG_SZ     the filter's name
//   CLSID         REG_SZ     the filter's class identifier, braced
//   Merit         REG_DWORD
//   Pins\0000, Pins\0001...  one key per pin:
//     Name              REG_SZ (pins registered with a name)
//     Flags             REG_DWORD, the REG_PINFLAG_B_* bits
//     Instances         REG_DWORD
//     Category          REG_SZ (when the pin has one)
//     ConnectsToFilter  REG_SZ, ConnectsToPin REG_SZ (when given)
//     Types\0000...     Major REG_SZ, Minor REG_SZ
//     Mediums\0000...   Medium REG_SZ, Data1 REG_DWORD, Data2 REG_DWORD
// Categories made with CreateCategory are listed under CLSID\{CLSID_ActiveMovieCategories}\Instance.
//
// EnumMatchingFilters looks at the default category and those listed ones, keeps filters whose merit is
// at least the given one, and hands them out by descending merit as monikers whose display name is
// "@device:sw:{category}\{instance}" and whose BindToObject creates the filter with CoCreateInstance.
// A native host reads an entry's details from the keys above.
#pragma once

#include "platform/native/com/com_interfaces.h"

namespace quorvel::platform {

// Creates a mapper object for CLSID_FilterMapper2 or CLSID_FilterMapper; both answer IFilterMapper2
// and IFilterMapper.
HRESULT CreateFilterMapper(REFCLSID rclsid, IUnknown* pUnkOuter, REFIID riid, void** ppv);

}  // namespace quorvel::platform
