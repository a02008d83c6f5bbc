#include "domain/thread_creation_availability.h"

#include <type_traits>

#include "support/clock.h"

namespace varn::domain {

static_assert(std::is_same_v<MonotonicInstant, support::Instant>);

bool ThreadCreationAvailability::projectWithdrawn() const {
  const auto it = invalidFields.find(ThreadField::project);
  return it != invalidFields.end() && textEquals(it->second, projectWithdrawnMarker);
}

bool ThreadCreationAvailability::providerDirectoryUnsupported() const {
  const auto it = invalidFields.find(ThreadField::provider);
  return it != invalidFields.end() && textEquals(it->second, providerUnsupportedMarker);
}

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(ThreadCreationAvailability)
VARN_DOMAIN_DEFINE_EQUALS(ProviderChoice)

}  // namespace varn::domain
