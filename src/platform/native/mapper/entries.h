// A filter mapper entry and its form in the registry: CLSID\{category}\Instance\{instance} with the
// friendly name, class identifier, merit and one subkey per pin, as the filter mapper of the runtime
// keeps them, so that a host reading the registry by hand finds what it expects.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/native/dshow/dshow_interfaces.h"
#include "platform/native/registry/registry.h"

namespace quorvel::platform::mapper {

using quorvel::platform::RegistryTree;
using quorvel::platform::RegistryValue;
using TypePair = std::pair<GUID, GUID>;

struct PinRecord {
  std::wstring name;  // empty for pins registered without one
  DWORD flags = 0;
  DWORD instances = 0;
  bool hasCategory = false;
  GUID category{};
  std::wstring connectsToFilter;
  std::wstring connectsToPin;
  std::vector<TypePair> types;
  std::vector<REGPINMEDIUM> mediums;
};

struct FilterRecord {
  GUID clsid{};
  std::wstring name;
  DWORD merit = 0;
  std::vector<PinRecord> pins;
};

std::wstring GuidText(const GUID& guid);
bool SameName(const std::wstring& a, const std::wstring& b);
std::wstring InstancesPath(const GUID& category);
std::wstring IndexName(std::size_t index);
RegistryValue StringValue(const wchar_t* name, const std::wstring& text);
RegistryValue DwordValue(const wchar_t* name, DWORD number);
const RegistryValue* Find(const RegistryTree& tree, const wchar_t* name);
const RegistryTree* FindKey(const RegistryTree& tree, const wchar_t* name);
bool ReadString(const RegistryTree& tree, const wchar_t* name, std::wstring& out);
bool ReadDword(const RegistryTree& tree, const wchar_t* name, DWORD& out);
bool ReadGuid(const RegistryTree& tree, const wchar_t* name, GUID& out);
RegistryTree PinTree(const PinRecord& pin, std::size_t index);
RegistryTree EntryTree(const FilterRecord& record);
// False for an entry that lacks what every entry has (a damaged or foreign one), which is then skipped.
bool ParseEntry(const RegistryTree& tree, FilterRecord& record);
HRESULT WriteEntry(const GUID& category, const std::wstring& instance, const FilterRecord& record);
HRESULT ReadEntry(const GUID& category, const std::wstring& instance, FilterRecord& record);
HRESULT DeleteEntry(const GUID& category, const std::wstring& instance);
// A read of the store that found nothing there is an empty answer; any other failure (a damaged or
// unreadable store) is the caller's to report, never an empty list.
HRESULT ReadListed(const std::wstring& path, RegistryTree& tree);
// The default category and those made with CreateCategory.
HRESULT Categories(std::vector<GUID>& categories);

}  // namespace quorvel::platform::mapper
