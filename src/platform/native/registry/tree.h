// The registry store in memory: keys by their case-folded path, each with its values in the order they
// were first set. Every key's parent is in the store; the root ("") always is.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native/registry/types.h"

namespace quorvel::platform::registry {

constexpr std::size_t kMaxKeyNameLength = 255;

// Keys nest at most this deep, as in the Windows registry. A store's paths are written out whole, so a
// deeper chain costs memory by the square of its depth; one that claims more is damaged, not big.
constexpr std::size_t kMaxKeyDepth = 512;

struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
};

struct Key {
  std::string path;  // as created, components joined by '\'
  std::vector<Value> values;
};

// Keys by their case-folded path; the root ("") is always there.
using Store = std::map<std::string, Key>;

std::string Fold(std::string_view s);
bool IsStringType(DWORD type);
std::string ParentOf(std::string_view path);
std::size_t DepthOf(std::string_view path);
// Adds the key with every missing ancestor; returns true if the key itself was new.
bool AddKey(Store& store, const std::string& path);
const Key* FindKey(const Store& store, const std::string& path);
Key* FindKey(Store& store, const std::string& path);
// The direct subkeys of a key, in order.
std::vector<const Key*> Children(const Store& store, const std::string& path);
bool HasChildren(const Store& store, const std::string& path);
void EraseTree(Store& store, const std::string& path, bool keepKey);
Value* FindValue(Key& key, const std::string& name);
const Value* FindValue(const Key& key, const std::string& name);

}  // namespace quorvel::platform::registry
