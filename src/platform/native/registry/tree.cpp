/*
 * Keeps the key hierarchy in a flat sorted map: a key's place is spelled out in its path, so
 * parent, depth and subtree come from string work, not links. Lookups fold the path they are
 * given, while the stored key keeps its original case. Subtree walks start at the folded path plus
 * a backslash and stop at the first entry without that prefix, since sorting keeps descendants
 * together.
 */
#include "platform/native/registry/tree.h"

namespace quorvel::platform::registry {

// Bytes of multi-byte UTF-8 characters lie outside 'A' to 'Z' and pass through unchanged.
std::string Fold(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// `A\B\C` gives `A\B`; a top-level `A` gives "", the root.
std::string ParentOf(std::string_view path) {
  const std::size_t cut = path.rfind('\\');
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut));
}

std::size_t DepthOf(std::string_view path) {
  if (path.empty()) return 0;
  std::size_t depth = 1;
  for (char c : path) depth += c == '\\';
  return depth;
}

// Adds the key with every missing ancestor; returns true if the key itself was new.
bool AddKey(Store& store, const std::string& path) {
  std::string folded = Fold(path);
  if (store.count(folded) != 0) return false;
  // Recursion ends at the first ancestor already stored, or at the root.
  if (!path.empty()) AddKey(store, ParentOf(path));
  store.emplace(std::move(folded), Key{path, {}});
  return true;
}

const Key* FindKey(const Store& store, const std::string& path) {
  const auto it = store.find(Fold(path));
  return it == store.end() ? nullptr : &it->second;
}

Key* FindKey(Store& store, const std::string& path) {
  const auto it = store.find(Fold(path));
  return it == store.end() ? nullptr : &it->second;
}

// The direct subkeys of a key, in order.
std::vector<const Key*> Children(const Store& store, const std::string& path) {
  std::vector<const Key*> children;
  // The trailing backslash keeps `ab` from counting as a child of `a`.
  const std::string prefix = path.empty() ? std::string() : Fold(path) + '\\';
  for (auto it = store.lower_bound(prefix); it != store.end(); ++it) {
    const std::string& folded = it->first;
    if (folded.compare(0, prefix.size(), prefix) != 0) break;
    if (folded.size() == prefix.size()) continue;  // the key itself (the root's prefix is "")
    // Under `a\`, `a\b` is taken but `a\b\c` is skipped for its further backslash.
    if (folded.find('\\', prefix.size()) == std::string::npos) children.push_back(&it->second);
  }
  return children;
}

bool HasChildren(const Store& store, const std::string& path) { return !Children(store, path).empty(); }

void EraseTree(Store& store, const std::string& path, bool keepKey) {
  const std::string folded = Fold(path);
  const std::string prefix = folded.empty() ? std::string() : folded + '\\';
  for (auto it = store.lower_bound(prefix); it != store.end();) {
    if (it->first.compare(0, prefix.size(), prefix) != 0) break;
    // The root's empty prefix matches its own entry, which must stay.
    if (it->first.empty()) {
      ++it;
      continue;
    }
    it = store.erase(it);
  }
  if (keepKey) {
    store[folded].values.clear();
  } else if (!folded.empty()) {
    store.erase(folded);
  }
}

Value* FindValue(Key& key, const std::string& name) {
  const std::string folded = Fold(name);
  for (Value& value : key.values) {
    if (Fold(value.name) == folded) return &value;
  }
  return nullptr;
}

const Value* FindValue(const Key& key, const std::string& name) {
  // The cast is sound because the other overload only reads the key.
  return FindValue(const_cast<Key&>(key), name);
}

}  // namespace quorvel::platform::registry
