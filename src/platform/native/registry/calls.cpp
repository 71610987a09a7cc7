/*
 * Carries out the registry's key, value and subtree operations on a store of keys looked up by
 * path, where the root is the empty path. An operation turns the handle into a path and access
 * rights, checks its arguments, then passes a lambda to ReadStore or ChangeStore, whose result
 * becomes the caller's status. A handle holds only a path, so the lambda must find the key again
 * and cope with its absence. Single strings are kept as UTF-8 without their terminator, which
 * QueryBytes puts back on the way out.
 */
#include "platform/native/registry/calls.h"

#include <cstring>
#include <cwchar>

#include "platform/native/base/string_conversion.h"
#include "platform/native/registry/file.h"
#include "platform/native/registry/handles.h"

namespace quorvel::platform::registry {

using quorvel::platform::NarrowToWide;
using quorvel::platform::WideToNarrow;

// Joins a subkey (components separated by '\', one trailing '\' allowed) onto a key's path.
LSTATUS JoinPath(const std::string& base, const std::string& subKey, std::string& out) {
  std::string_view rest(subKey);
  if (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  out = base;
  // An empty subkey names the base key itself, while a lone "\" is an error although it also
  // leaves nothing to join.
  if (rest.empty()) return subKey.empty() ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
  std::size_t start = 0;
  // The test is <= so that an empty last component is still looked at: "A\\" has lost one "\" and
  // is now "A\", start reaches 2, which equals the size, and the empty part is refused.
  while (start <= rest.size()) {
    const std::size_t cut = rest.find('\\', start);
    const std::size_t end = cut == std::string_view::npos ? rest.size() : cut;
    const std::string_view part = rest.substr(start, end - start);
    if (part.empty() || part.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    if (!out.empty()) out += '\\';
    out += part;
    start = end + 1;
  }
  // A deeper key could be written but never read back.
  if (DepthOf(out) > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

// Null and "" become the same empty subkey or value name, so a caller that must tell them apart,
// as DeleteTree does, has to test the pointer first.
std::string WideArg(LPCWSTR s) { return s == nullptr ? std::string() : WideToNarrow(s); }

std::string NarrowArg(LPCSTR s) { return s == nullptr ? std::string() : std::string(s); }

// String data up to its first terminator (or its whole length).
std::string WideStringData(const BYTE* data, DWORD cb, bool keepNulls) {
  // Bytes that don't fill a whole WCHAR are dropped: with a 4-byte WCHAR, cb = 10 gives 2
  // characters.
  const std::size_t count = cb / sizeof(WCHAR);
  std::wstring text(count, L'\0');
  if (count != 0) std::memcpy(text.data(), data, count * sizeof(WCHAR));
  // Data that came without a terminator is fine here, since c_str() supplies one and wcslen stops
  // there at the latest. REG_MULTI_SZ callers pass keepNulls because nulls separate its strings.
  if (!keepNulls) text.resize(std::wcslen(text.c_str()));
  return WideToNarrow(text);
}

std::string NarrowStringData(const BYTE* data, DWORD cb, bool keepNulls) {
  std::string text(reinterpret_cast<const char*>(data), cb);
  if (!keepNulls) text.resize(std::strlen(text.c_str()));
  return text;
}

// The bytes a query hands out for a stored value.
std::string QueryBytes(const Value& value, bool wide) {
  if (!IsStringType(value.type)) return value.data;
  std::string bytes;
  if (wide) {
    std::wstring text = NarrowToWide(value.data);
    // Single strings are stored without a terminator and so always gain one; a REG_MULTI_SZ gains
    // one only if its last character isn't already null.
    if (value.type != REG_MULTI_SZ || text.empty() || text.back() != L'\0') text.push_back(L'\0');
    bytes.assign(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(WCHAR));
  } else {
    bytes = value.data;
    if (value.type != REG_MULTI_SZ || bytes.empty() || bytes.back() != '\0') bytes.push_back('\0');
  }
  return bytes;
}

LSTATUS HandOut(const std::string& bytes, DWORD type, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (bytes.size() > 0xFFFFFFFFu) return ERROR_MORE_DATA;
  const auto needed = static_cast<DWORD>(bytes.size());
  if (lpType != nullptr) *lpType = type;
  // Without a buffer this is a size query, which succeeds and reports the bytes needed.
  if (lpData == nullptr) {
    if (lpcbData != nullptr) *lpcbData = needed;
    return ERROR_SUCCESS;
  }
  // lpcbData must not be null from here on; QueryValue checks that beforehand. A short buffer gets
  // no data, only the size for a retry: "ab" with a 4-byte WCHAR needs 12 bytes, so a count of 8
  // comes back as 12 with ERROR_MORE_DATA.
  if (*lpcbData < needed) {
    *lpcbData = needed;
    return ERROR_MORE_DATA;
  }
  if (needed != 0) std::memcpy(lpData, bytes.data(), needed);
  *lpcbData = needed;
  return ERROR_SUCCESS;
}

LSTATUS CreateKey(HKEY hKey, const std::string& subKey, REGSAM samDesired, PHKEY phkResult,
                  LPDWORD lpdwDisposition) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  std::string base;
  REGSAM access = 0;
  LSTATUS status = Resolve(hKey, base, access);
  if (status != ERROR_SUCCESS) return status;
  // An empty subkey only reopens the handle's own key, so it doesn't need the right to create.
  if (!subKey.empty() && (access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
  std::string path;
  status = JoinPath(base, subKey, path);
  if (status != ERROR_SUCCESS) return status;
  bool created = false;
  status = ChangeStore([&](Store& store) -> LSTATUS {
    // Must come before AddKey, which would otherwise bring back a key that was deleted while this
    // handle was open.
    if (FindKey(store, base) == nullptr) return ERROR_KEY_DELETED;
    created = AddKey(store, path);
    if (created) return ERROR_SUCCESS;
    // Found in place: keep the stored spelling of the name for the handle.
    path = FindKey(store, path)->path;
    // Tells ChangeStore that the lambda altered nothing, unlike the ERROR_SUCCESS of a newly added
    // key.
    return kUnchanged;
  });
  if (status != ERROR_SUCCESS) return status;
  // The key is already in the store by now, so a failure here doesn't take it out again; the
  // disposition is then left unset.
  status = NewHandle(path, samDesired, phkResult);
  if (status == ERROR_SUCCESS && lpdwDisposition != nullptr) {
    *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  }
  return status;
}

// The path of the key hKey names (base) and of subKey below it (path).
LSTATUS ResolveSubKey(HKEY hKey, const std::string& subKey, std::string& base, std::string& path) {
  REGSAM access = 0;
  const LSTATUS status = Resolve(hKey, base, access);
  if (status != ERROR_SUCCESS) return status;
  return JoinPath(base, subKey, path);
}

LSTATUS OpenKeyPath(HKEY hKey, const std::string& subKey, REGSAM samDesired, PHKEY phkResult) {
  if (phkResult == nullptr) return ERROR_INVALID_PARAMETER;
  std::string base, path;
  LSTATUS status = ResolveSubKey(hKey, subKey, base, path);
  if (status != ERROR_SUCCESS) return status;
  status = ReadStore([&](const Store& store) -> LSTATUS {
    const Key* key = FindKey(store, path);
    // A missing base means the handle itself is stale; otherwise only the subkey is absent.
    if (key == nullptr) return FindKey(store, base) == nullptr ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    // The handle takes the stored spelling: opening "clsid" where "CLSID" was created gives a
    // handle on "CLSID".
    path = key->path;
    return ERROR_SUCCESS;
  });
  if (status != ERROR_SUCCESS) return status;
  return NewHandle(path, samDesired, phkResult);
}

LSTATUS SetValue(HKEY hKey, const std::string& name, DWORD type, std::string data) {
  std::string path;
  REGSAM access = 0;
  const LSTATUS status = Resolve(hKey, path, access);
  if (status != ERROR_SUCCESS) return status;
  if ((access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  return ChangeStore([&](Store& store) -> LSTATUS {
    Key* key = FindKey(store, path);
    if (key == nullptr) return ERROR_KEY_DELETED;
    // Overwriting in place keeps the value's position and the spelling of its first name; only a
    // new name goes to the end, which preserves the order of first setting. The data is moved out,
    // so the lambda can do its work only once per call.
    if (Value* value = FindValue(*key, name)) {
      value->type = type;
      value->data = std::move(data);
    } else {
      key->values.push_back(Value{name, type, std::move(data)});
    }
    return ERROR_SUCCESS;
  });
}

LSTATUS QueryValue(HKEY hKey, const std::string& name, bool wide, LPDWORD lpType, LPBYTE lpData,
                   LPDWORD lpcbData) {
  if (lpData != nullptr && lpcbData == nullptr) return ERROR_INVALID_PARAMETER;
  std::string path;
  REGSAM access = 0;
  const LSTATUS status = Resolve(hKey, path, access);
  if (status != ERROR_SUCCESS) return status;
  if ((access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  return ReadStore([&](const Store& store) -> LSTATUS {
    const Key* key = FindKey(store, path);
    if (key == nullptr) return ERROR_KEY_DELETED;
    const Value* value = FindValue(*key, name);
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    return HandOut(QueryBytes(*value, wide), value->type, lpType, lpData, lpcbData);
  });
}

LSTATUS DeleteKey(HKEY hKey, const std::string& subKey) {
  std::string base, path;
  const LSTATUS status = ResolveSubKey(hKey, subKey, base, path);
  if (status != ERROR_SUCCESS) return status;
  // Only the root handle with an empty subkey gives an empty path, and the root can't be deleted.
  if (path.empty()) return ERROR_ACCESS_DENIED;
  return ChangeStore([&](Store& store) -> LSTATUS {
    if (FindKey(store, path) == nullptr) return ERROR_FILE_NOT_FOUND;
    if (HasChildren(store, path)) return ERROR_ACCESS_DENIED;
    // The store is indexed by the folded path, so the key goes whatever spelling the caller used.
    // Its values are part of it and go too.
    store.erase(Fold(path));
    return ERROR_SUCCESS;
  });
}

LSTATUS DeleteTree(HKEY hKey, LPCWSTR lpSubKey) {
  std::string base;
  REGSAM access = 0;
  LSTATUS status = Resolve(hKey, base, access);
  if (status != ERROR_SUCCESS) return status;
  // Null and "" differ here: on a handle to "CLSID", null empties the key and keeps it, while ""
  // joins to the same path and deletes the key as well.
  const bool keepKey = lpSubKey == nullptr;
  std::string path = base;
  if (!keepKey) {
    status = JoinPath(base, WideToNarrow(lpSubKey), path);
    if (status != ERROR_SUCCESS) return status;
  }
  return ChangeStore([&](Store& store) -> LSTATUS {
    if (FindKey(store, path) == nullptr) return keepKey ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    // The root is kept even when "" asks for its deletion.
    EraseTree(store, path, keepKey || path.empty());
    return ERROR_SUCCESS;
  });
}

LSTATUS CopyName(const std::string& name, LPWSTR lpName, LPDWORD lpcchName) {
  const std::wstring wide = NarrowToWide(name);
  // The count includes the terminator on entry but not on return: a name of 5 characters needs at
  // least 6 and comes back as 5. If it doesn't fit, neither the buffer nor the count is changed.
  if (*lpcchName <= wide.size()) return ERROR_MORE_DATA;
  std::memcpy(lpName, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  *lpcchName = static_cast<DWORD>(wide.size());
  return ERROR_SUCCESS;
}

// Turns W-form data into the stored form, the reverse of QueryBytes with wide set, so a tree from
// ReadTree can be handed back to AddTree with its terminators on.
std::string ValueData(DWORD type, const std::vector<BYTE>& data) {
  const auto size = static_cast<DWORD>(data.size());
  return IsStringType(type) ? WideStringData(data.data(), size, type == REG_MULTI_SZ)
                            : std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

// Adds the key at path, sets its values, then recurses into the subkeys; JoinPath's depth limit
// also bounds the recursion. An existing key is merged into, not cleared, and an error midway
// leaves what was already added in the store object, so the caller must pass the error on.
LSTATUS AddTree(Store& store, const std::string& path, const quorvel::platform::RegistryTree& tree) {
  AddKey(store, path);
  Key& key = *FindKey(store, path);
  for (const quorvel::platform::RegistryValue& value : tree.values) {
    const std::string name = WideToNarrow(value.name);
    std::string data = ValueData(value.type, value.data);
    // Two values in the tree whose names differ only in case become one: the first gives the
    // spelling and position, the last the type and data.
    if (Value* existing = FindValue(key, name)) {
      existing->type = value.type;
      existing->data = std::move(data);
    } else {
      key.values.push_back(Value{name, value.type, std::move(data)});
    }
  }
  for (const quorvel::platform::RegistryTree& subkey : tree.subkeys) {
    std::string child;
    const LSTATUS status = JoinPath(path, WideToNarrow(subkey.name), child);
    if (status != ERROR_SUCCESS) return status;
    // Catches "A\B", whose parent is path\A, and also an empty name, which joins to path itself
    // and would otherwise merge the subkey into its own parent.
    if (ParentOf(child) != path) return ERROR_INVALID_PARAMETER;  // one component per level
    const LSTATUS added = AddTree(store, child, subkey);
    if (added != ERROR_SUCCESS) return added;
  }
  return ERROR_SUCCESS;
}

void ReadTree(const Store& store, const Key& key, quorvel::platform::RegistryTree& tree) {
  const std::size_t cut = key.path.rfind('\\');
  // "CLSID\A" gives "A"; a path without a separator is already the whole name.
  tree.name = NarrowToWide(cut == std::string::npos ? key.path : key.path.substr(cut + 1));
  tree.values.clear();
  tree.subkeys.clear();
  for (const Value& value : key.values) {
    const std::string bytes = QueryBytes(value, true);
    tree.values.push_back({NarrowToWide(value.name), value.type, std::vector<BYTE>(bytes.begin(), bytes.end())});
  }
  for (const Key* child : Children(store, key.path)) {
    // The child is filled where it lies in the vector. The reference stays valid because the
    // recursion grows only the child's own lists.
    tree.subkeys.emplace_back();
    ReadTree(store, *child, tree.subkeys.back());
  }
}

}  // namespace quorvel::platform::registry

namespace quorvel::platform {

using namespace registry;

LSTATUS RegistryReplaceTree(HKEY hKey, LPCWSTR lpSubKey, const quorvel::platform::RegistryTree& tree) {
  return Guarded([&]() -> LSTATUS {
    std::string base;
    REGSAM access = 0;
    LSTATUS status = Resolve(hKey, base, access);
    if (status != ERROR_SUCCESS) return status;
    if ((access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
    std::string path;
    status = JoinPath(base, WideArg(lpSubKey), path);
    if (status != ERROR_SUCCESS) return status;
    // A null or empty subkey would replace the handle's own key, which is refused.
    if (path == base) return ERROR_INVALID_PARAMETER;
    return ChangeStore([&](Store& store) -> LSTATUS {
      if (FindKey(store, base) == nullptr) return ERROR_KEY_DELETED;
      // AddTree merges, so without this erase old values and subkeys that the new tree lacks would
      // survive.
      if (FindKey(store, path) != nullptr) EraseTree(store, path, false);
      return AddTree(store, path, tree);
    });
  });
}

LSTATUS RegistryReadTree(HKEY hKey, LPCWSTR lpSubKey, quorvel::platform::RegistryTree& tree) {
  return Guarded([&]() -> LSTATUS {
    std::string base;
    REGSAM access = 0;
    LSTATUS status = Resolve(hKey, base, access);
    if (status != ERROR_SUCCESS) return status;
    std::string path;
    status = JoinPath(base, WideArg(lpSubKey), path);
    if (status != ERROR_SUCCESS) return status;
    return ReadStore([&](const Store& store) -> LSTATUS {
      const Key* key = FindKey(store, path);
      if (key == nullptr) return FindKey(store, base) == nullptr ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
      // Reached only once the key is found, so on the errors above the caller's tree keeps its
      // former contents.
      ReadTree(store, *key, tree);
      return ERROR_SUCCESS;
    });
  });
}

}  // namespace quorvel::platform
