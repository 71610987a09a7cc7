/*
 * Answers a filter query by walking the registry entries of each category and testing them.
 * MatchingFilters reads and parses the entries, FilterMatches applies merit and pin conditions,
 * and PinMatches and GuidMatches decide for one pin. No state is kept between calls, so each query
 * reads the entries again.
 */
#include "platform/native/mapper/matching.h"

#include <algorithm>

namespace quorvel::platform::mapper {

// GUID_NULL in the query is a wildcard even when exact; a registered GUID_NULL is one only when
// not exact.
bool GuidMatches(const GUID& wanted, const GUID& registered, bool exact) {
  return wanted == GUID_NULL || (!exact && registered == GUID_NULL) || wanted == registered;
}

bool PinMatches(const PinRecord& pin, bool output, const PinQuery& query, bool exact) {
  if (((pin.flags & REG_PINFLAG_B_OUTPUT) != 0) != output) return false;
  if (query.render && (pin.flags & REG_PINFLAG_B_RENDERER) == 0) return false;
  if (query.category != nullptr && (!pin.hasCategory || pin.category != *query.category)) return false;
  if (query.medium != nullptr) {
    const bool found = std::any_of(pin.mediums.begin(), pin.mediums.end(), [&](const REGPINMEDIUM& m) {
      return m.clsMedium == query.medium->clsMedium && m.dw1 == query.medium->dw1 && m.dw2 == query.medium->dw2;
    });
    if (!found) return false;
  }
  if (query.types.empty()) return true;
  // A pin registered without types accepts whatever was asked, unless the match is exact.
  if (pin.types.empty()) return !exact;
  for (const TypePair& wanted : query.types) {
    for (const TypePair& registered : pin.types) {
      // Major and minor must both match within one registered pair; halves of two pairs don't
      // combine.
      if (GuidMatches(wanted.first, registered.first, exact) && GuidMatches(wanted.second, registered.second, exact)) {
        return true;
      }
    }
  }
  return false;
}

bool FilterMatches(const FilterRecord& record, DWORD merit, bool exact, const PinQuery& in, const PinQuery& out) {
  // Equal merit passes.
  if (record.merit < merit) return false;
  auto has = [&](bool output, const PinQuery& query) {
    return std::any_of(record.pins.begin(), record.pins.end(),
                       [&](const PinRecord& pin) { return PinMatches(pin, output, query, exact); });
  };
  return (!in.active || has(false, in)) && (!out.active || has(true, out));
}

HRESULT MatchingFilters(DWORD merit, bool exact, const PinQuery& in, const PinQuery& out, std::vector<Match>& matches) {
  matches.clear();
  std::vector<GUID> categories;
  HRESULT hr = Categories(categories);
  if (FAILED(hr)) return hr;
  for (const GUID& category : categories) {
    RegistryTree instances;
    hr = ReadListed(InstancesPath(category), instances);
    if (FAILED(hr)) return hr;
    for (const RegistryTree& entry : instances.subkeys) {
      Match match{category, entry.name, {}};
      // An entry that doesn't parse is skipped and doesn't fail the query.
      if (ParseEntry(entry, match.record) && FilterMatches(match.record, merit, exact, in, out)) {
        matches.push_back(std::move(match));
      }
    }
  }
  // Stable, so equal merits keep the order in which they were read.
  std::stable_sort(matches.begin(), matches.end(),
                   [](const Match& a, const Match& b) { return a.record.merit > b.record.merit; });
  return S_OK;
}

}  // namespace quorvel::platform::mapper
