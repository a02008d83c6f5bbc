/*
 * Builds service tier requests, checks that they have one of the allowed forms, and checks a
 * response against the request it answers. The presence of agentID separates an existing thread
 * from a new one, and the presence of tier separates a write from a read. The factories fill
 * fields without checking them; isValid does that.
 */
#include "domain/paseo_service_tier_wire.h"

#include <algorithm>

#include "support/json_codec.h"
#include "support/json_hooks_impl.h"

namespace varn::domain::PaseoServiceTierWire {
namespace {

bool passes(const std::string& text, std::size_t limit = PaseoSessionControl::identifierLimit) {
  return passesPaseoIdentifier(text, limit);
}

// Options present, none twice, and holding `current` (so not empty).
bool wellFormedTiers(const std::optional<SessionServiceTier>& current,
                     const std::optional<std::vector<SessionServiceTier>>& options) {
  if (!current || !options) return false;
  if (std::find(options->begin(), options->end(), *current) == options->end()) return false;
  // Sorting brings equal tiers together for adjacent_find, so {b, a, b} becomes {a, b, b}. It
  // works on a copy because the response's order must stay as it is.
  std::vector<SessionServiceTier> sorted = *options;
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

}  // namespace

// The provider is set even when the text is empty, and isValid then refuses it instead of treating
// it as absent.
Request Request::forNewThread(std::string directory, std::string provider, std::string model) {
  Request request;
  request.id = support::Uuid::random();
  request.directory = std::move(directory);
  request.provider = std::move(provider);
  request.model = std::move(model);
  return request;
}

Request Request::forThread(std::string agentID, std::optional<std::string> model,
                           std::optional<SessionServiceTier> tier, std::optional<SessionServiceTier> expected) {
  Request request;
  request.id = support::Uuid::random();
  request.agentID = std::move(agentID);
  request.model = std::move(model);
  request.tier = tier;
  request.expected = expected;
  return request;
}

bool Request::isValid() const {
  if (v != PaseoSessionControl::requestVersion || eco != PaseoSessionControl::ecosystem || kind != requestKind) {
    return false;
  }
  if (!agentID) {
    return directory && model && directory->starts_with('/') && passes(*directory, maximumDirectoryBytes) &&
           passes(*model) && (!provider || passes(*provider, maximumProviderBytes)) && !tier && !expected;
  }
  // Equal presence means both tiers or neither; a tier without the expected one fails.
  return passes(*agentID) && !directory && !provider && (!model || passes(*model)) &&
         tier.has_value() == expected.has_value();
}

bool Response::matches(const Request& request) const {
  if (kind != responseKind || id != request.id) return false;
  switch (outcome) {
    case Outcome::snapshot:
      return wellFormedTiers(current, options) && !request.tier;
    case Outcome::applied:
      // wellFormedTiers runs first, so `current` holds a value by the time it is dereferenced.
      return wellFormedTiers(current, options) && request.tier && *current == *request.tier;
    case Outcome::rejected:
    case Outcome::unknown:
      return request.tier && !current && !options;
    case Outcome::unavailable:
      return !current && !options;
  }
  // Reached only if outcome holds a value outside the listed cases.
  return false;
}

VARN_DEFINE_FIELDS_JSON(Request)
VARN_DEFINE_FIELDS_JSON(Response)

}  // namespace varn::domain::PaseoServiceTierWire
