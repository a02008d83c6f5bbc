/*
 * Turns the bytes of a device's request into a checked value and trims the id list it may carry.
 * Decoding reports malformed input as no value instead of an exception. The two steps are
 * separate: decoding does not apply the id limits, so a caller runs the list through the trimming
 * itself.
 */
#include "relay/relay_host_directory.h"

#include <algorithm>

#include "support/json_hooks_impl.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::relay {

VARN_DEFINE_FIELDS_JSON(RelayHostDirectoryRequest)
VARN_DEFINE_FIELDS_JSON(RelayHomeWatchReady)

std::optional<RelayHostDirectoryRequest> RelayHostDirectoryRequest::decodeIfPresent(support::ByteView bytes) {
  RelayHostDirectoryRequest request;
  try {
    request = support::decodeJsonText<RelayHostDirectoryRequest>(support::toString(bytes));
  } catch (const support::DecodeError&) {
    return std::nullopt;
  }
  if (request.kind != directoryKind) return std::nullopt;
  return request;
}

namespace {

bool holdsControlOrFormat(std::string_view id) {
  bool found = false;
  support::forEachScalar(
      id, [&](char32_t scalar, std::size_t, std::size_t) { found = found || support::isControl(scalar); });
  return found;
}

}  // namespace

std::vector<std::string> RelayHostDirectoryRequest::boundedTimelineAgentIDs(const std::vector<std::string>& ids) {
  std::vector<std::string> kept;
  for (const auto& id : ids) {
    // The limit counts kept ids, not ids looked at: ten empty ids followed by 35 distinct valid
    // ones still give 32.
    if (kept.size() == maxTimelineAgentIDs) break;
    if (id.empty() || id.size() > maxTimelineAgentIDBytes || holdsControlOrFormat(id)) continue;
    if (std::find(kept.begin(), kept.end(), id) != kept.end()) continue;
    kept.push_back(id);
  }
  return kept;
}

}  // namespace varn::relay
