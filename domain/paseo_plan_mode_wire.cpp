/*
 * Builds plan mode requests and responses and checks their shape. A response copies its id and
 * agent from the request it answers, and each isValid tests the envelope first, then the fields
 * its form allows. Neither constructor validates, and Response::isValid never compares the
 * response with a request.
 */
#include "domain/paseo_plan_mode_wire.h"

#include <set>

#include "support/json_codec.h"
#include "support/json_hooks_impl.h"

namespace varn::domain::PaseoPlanModeWire {

namespace {

// Not empty and at most `limit` bytes of UTF-8.
bool passesLength(std::string_view text, std::size_t limit) { return !text.empty() && text.size() <= limit; }

}  // namespace

Request::Request(std::string agentID, std::optional<std::string> modeID, std::optional<std::string> expectedModeID)
    : requestID(support::Uuid::random()),
      agentID(std::move(agentID)),
      modeID(std::move(modeID)),
      expectedModeID(std::move(expectedModeID)) {}

bool Request::isValid() const {
  if (v != requestVersion || kind != requestKind || eco != ecosystem) return false;
  if (!passesLength(agentID, maximumAgentIDBytes)) return false;
  // With one id set and the other not, this test fails and the next one rejects the request.
  if (!modeID && !expectedModeID) return true;
  return modeID && expectedModeID && passesLength(*modeID, maximumModeIDBytes) &&
         passesLength(*expectedModeID, maximumModeIDBytes);
}

// The notice comes before the approval mode id here but after it in the struct. Both have the same
// type, so swapped arguments would still compile.
Response::Response(const Request& request, Outcome outcome, std::optional<std::vector<Mode>> modes,
                   std::optional<std::string> currentModeID, std::optional<std::string> defaultModeID,
                   std::optional<std::string> notice, std::optional<std::string> underlyingApprovalModeID)
    : requestID(request.requestID),
      agentID(request.agentID),
      outcome(outcome),
      modes(std::move(modes)),
      currentModeID(std::move(currentModeID)),
      defaultModeID(std::move(defaultModeID)),
      underlyingApprovalModeID(std::move(underlyingApprovalModeID)),
      notice(std::move(notice)) {}

bool Response::isValid() const {
  if (v != responseVersion || kind != responseKind || eco != ecosystem) return false;
  if (!passesLength(agentID, maximumAgentIDBytes)) return false;
  if (outcome == Outcome::snapshot) {
    // An empty list passes, but then any mode id set below fails, as it names no listed mode.
    if (!modes || modes->size() > maximumModes || notice) return false;
    std::set<std::string> ids;
    for (const Mode& mode : *modes) {
      if (!passesLength(mode.id, maximumModeIDBytes) || !passesLength(mode.label, maximumLabelBytes)) return false;
      if (mode.detail && mode.detail->size() > maximumDetailBytes) return false;
      // The insert reports false for an id already in the set, which is how duplicates are caught.
      if (!ids.insert(mode.id).second) return false;
    }
    for (const auto* named : {&currentModeID, &defaultModeID, &underlyingApprovalModeID}) {
      if (*named && !ids.contains(**named)) return false;
    }
    return true;
  }
  if (modes || currentModeID || defaultModeID || underlyingApprovalModeID) return false;
  // The notice must be present but may be empty, as only its upper limit is tested.
  if (outcome == Outcome::acceptedNotice) return notice && notice->size() <= maximumNoticeBytes;
  return !notice;
}

VARN_DEFINE_FIELDS_JSON(Request)
VARN_DEFINE_FIELDS_JSON(Mode)
VARN_DEFINE_FIELDS_JSON(Response)

}  // namespace varn::domain::PaseoPlanModeWire
