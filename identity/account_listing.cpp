/*
 * Compares name prefixes by whole graphemes and sorts dated names, with canonical text comparison
 * in both so that equivalent spellings of a character count as equal.
 */
#include "identity/account_listing.h"

#include <algorithm>
#include <limits>

#include "support/text.h"

namespace varn::identity::detail {

// Cutting by grapheme count lets a composed letter match its decomposed form, whose byte length
// differs.
bool hasCanonicalPrefix(std::string_view text, std::string_view prefix) {
  if (prefix.empty()) return true;
  const std::string_view head = support::graphemePrefix(text, support::graphemeCount(prefix));
  return support::canonicalEquals(head, prefix);
}

std::vector<std::string> namesNewestFirst(std::vector<DatedName> entries) {
  // Undated names sort after dated ones, and equal dates fall back to name order.
  const support::Date distantPast{std::numeric_limits<double>::lowest()};
  std::stable_sort(entries.begin(), entries.end(), [&](const DatedName& a, const DatedName& b) {
    const support::Date da = a.date.value_or(distantPast);
    const support::Date db = b.date.value_or(distantPast);
    if (da != db) return da > db;
    return support::canonicalCompare(a.name, b.name) < 0;
  });
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (DatedName& entry : entries) names.push_back(std::move(entry.name));
  return names;
}

}  // namespace varn::identity::detail
