// The checksum of the store's text: 64-bit FNV-1a, enough to tell a store that was cut short or altered
// from one this code wrote (not a defence against someone who means to forge one).
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvel::platform::registry {

inline std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

}  // namespace quorvel::platform::registry
