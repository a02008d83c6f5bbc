#include "observability/automation/semantic_state.h"

#include <algorithm>
#include <cstddef>

#include "observability/automation/wire_json.h"
#include "support/text.h"

namespace varn::observability {

VARN_DEFINE_FIELDS_JSON(SemanticState)

std::string SemanticState::wireJSON() const { return wire::text(*this); }

SemanticState SemanticState::fromWireJSON(std::string_view text) { return wire::fromText<SemanticState>(text); }

namespace {

// Whether `other` begins with `candidate` as characters: its bytes, ending
// where `other` has a character boundary too.
bool beginsWith(std::string_view other, std::string_view candidate,
                const std::vector<std::size_t>& otherBoundaries) {
  if (!other.starts_with(candidate)) return false;
  for (const std::size_t boundary : otherBoundaries) {
    if (boundary == candidate.size()) return true;
    if (boundary > candidate.size()) return false;
  }
  return candidate.empty();
}

}  // namespace

std::vector<std::string> SemanticState::uniqueOperationPrefixes(const std::vector<std::string>& ids) {
  constexpr std::size_t kShortest = 12;
  // Byte offsets of each id's character boundaries, its end included.
  std::vector<std::vector<std::size_t>> boundaries;
  boundaries.reserve(ids.size());
  for (const std::string& id : ids) boundaries.push_back(support::graphemeBoundaries(id));

  std::vector<std::string> prefixes;
  prefixes.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string& id = ids[i];
    // n characters have n + 1 boundaries, 0 and the end included.
    const std::size_t n = boundaries[i].size() - 1;
    std::size_t length = std::min(n, kShortest);
    while (length < n) {
      const std::string_view candidate = std::string_view(id).substr(0, boundaries[i][length]);
      bool taken = false;
      for (std::size_t j = 0; j < ids.size() && !taken; ++j) {
        if (support::canonicalEquals(ids[j], id)) continue;  // itself, and its duplicates
        taken = beginsWith(ids[j], candidate, boundaries[j]);
      }
      if (!taken) break;
      ++length;
    }
    prefixes.push_back(id.substr(0, boundaries[i][length]));
  }
  return prefixes;
}

}  // namespace varn::observability
