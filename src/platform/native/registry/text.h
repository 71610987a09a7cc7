// The store's text format (see text.cpp): the whole store to text and back.
#pragma once

#include <string>
#include <string_view>

#include "platform/native/registry/tree.h"

namespace quorvel::platform::registry {

std::string Serialize(const Store& store);
// Why the text is not a complete store that this code wrote, or empty when it is one (and `store` then
// holds it).
std::string Parse(std::string_view text, Store& store);

}  // namespace quorvel::platform::registry
