/*
 * Supplies the checks, JSON code, equality and hashing of the two binding records. Both validity
 * checks use one identifier rule, look only at their own record and change nothing.
 */
#include "domain/paseo_bindings.h"

#include <algorithm>

#include "support/json_hooks_impl.h"

namespace varn::domain {

bool passesPaseoIdentifier(std::string_view text, std::size_t limit) {
  return !text.empty() && text.size() <= limit && text.find('\0') == std::string_view::npos;
}

namespace PaseoThinkingWire {
VARN_DEFINE_FIELDS_JSON(Binding)

bool Binding::isValid() const {
  return passesPaseoIdentifier(providerID) && passesPaseoIdentifier(modelID) &&
         (!currentID || passesPaseoIdentifier(*currentID));
}
}  // namespace PaseoThinkingWire

namespace PaseoServiceTierWire {
VARN_DEFINE_FIELDS_JSON(Binding)

bool Binding::isValid() const {
  if (!passesPaseoIdentifier(modelID)) return false;
  // Empty options end here too, since the search then has nothing to find.
  if (std::find(options.begin(), options.end(), current) == options.end()) return false;
  // Each tier is compared only with those after it, so none meets itself. For {a, b, a}, i = 0
  // searches from index 1 and finds the repeat at index 2; at the last index the range is empty.
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (std::find(options.begin() + static_cast<std::ptrdiff_t>(i) + 1, options.end(), options[i]) != options.end()) {
      return false;
    }
  }
  return true;
}
}  // namespace PaseoServiceTierWire

}  // namespace varn::domain

// Equality and hashing, compiled here once for every file that compares these
// records.

namespace varn::domain::PaseoThinkingWire {

VARN_DOMAIN_DEFINE_EQUALS(Binding)

}  // namespace varn::domain::PaseoThinkingWire

namespace varn::domain::PaseoServiceTierWire {

VARN_DOMAIN_DEFINE_EQUALS(Binding)

}  // namespace varn::domain::PaseoServiceTierWire

VARN_DOMAIN_DEFINE_HASH(varn::domain::PaseoThinkingWire::Binding)
VARN_DOMAIN_DEFINE_HASH(varn::domain::PaseoServiceTierWire::Binding)
