// Which entries a query of EnumMatchingFilters finds, best merit first.
#pragma once

#include <vector>

#include "platform/native/mapper/entries.h"

namespace quorvel::platform::mapper {

// What one pin must satisfy. Empty types and null pointers set no condition; the pointers are
// borrowed and must outlive the query. FilterMatches alone reads active, PinMatches doesn't.
struct PinQuery {
  bool active = false;
  bool render = false;
  std::vector<TypePair> types;
  const REGPINMEDIUM* medium = nullptr;
  const CLSID* category = nullptr;
};

bool GuidMatches(const GUID& wanted, const GUID& registered, bool exact);
bool PinMatches(const PinRecord& pin, bool output, const PinQuery& query, bool exact);
bool FilterMatches(const FilterRecord& record, DWORD merit, bool exact, const PinQuery& in, const PinQuery& out);

struct Match {
  GUID category;
  std::wstring instance;
  FilterRecord record;
};

// Clears matches first; after a failure it may hold an unsorted part.
HRESULT MatchingFilters(DWORD merit, bool exact, const PinQuery& in, const PinQuery& out, std::vector<Match>& matches);

}  // namespace quorvel::platform::mapper
