#pragma once
// Plans an agent puts up for approval (permission requests of kind `plan`).
// Rules for: the surface a request is given; each conversation's log of plan
// cards and of sheets not to show again; the pending request the execute
// sheet acts on; a card's buttons; the steps each sheet action becomes; the
// tool-call rows the timeline hides since a plan card shows the same
// content. Nothing here is encoded; texts compare canonically.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "domain/permission_request.h"
#include "domain/value_semantics.h"
#include "support/date.h"
#include "support/enum_names.h"

namespace varn::domain {

// A plan that cannot be approved from the sheet: a card only.
struct PlanSurfaceCardOnly {
  std::string title;
  std::string body;
  bool missingBody = false;
  friend bool operator==(const PlanSurfaceCardOnly& a, const PlanSurfaceCardOnly& b);
  template <class Self = PlanSurfaceCardOnly>
  static auto valueFields() {
    return support::FieldTable{support::field("title", &Self::title),
                               support::field("body", &Self::body),
                               support::field("missingBody", &Self::missingBody)};
  }
};
// Card and execute sheet of a plan that has an approve action.
struct PlanSurfaceSheet {
  std::string title;
  std::string body;
  bool missingBody = false;
  PermissionAction approve;
  std::optional<PermissionAction> reject;
  friend bool operator==(const PlanSurfaceSheet& a, const PlanSurfaceSheet& b);
  template <class Self = PlanSurfaceSheet>
  static auto valueFields() {
    return support::FieldTable{support::field("title", &Self::title),
                               support::field("body", &Self::body),
                               support::field("missingBody", &Self::missingBody),
                               support::field("approve", &Self::approve),
                               support::field("reject", &Self::reject)};
  }
};
// Not a plan: the ordinary permission card handles it.
struct PlanSurfaceAssistant {
  friend bool operator==(const PlanSurfaceAssistant&, const PlanSurfaceAssistant&) { return true; }
};
using PlanSurface = std::variant<PlanSurfaceCardOnly, PlanSurfaceSheet, PlanSurfaceAssistant>;

// One plan card; identified by `id` (the permission request's id). Only
// `readOnly` changes in place; every other change replaces the entry.
struct PlanCardEntry {
  std::string id;
  std::string agentID;
  std::string title;
  std::string body;
  support::Date createdAt;
  bool readOnly = false;

  // The live card of a request: its id, agent, title, detail text and time.
  static PlanCardEntry fromRequest(const PermissionRequest& request);

  friend bool operator==(const PlanCardEntry& a, const PlanCardEntry& b);
  template <class Self = PlanCardEntry>
  static auto valueFields() {
    return support::FieldTable{support::field("id", &Self::id),
                               support::field("agentID", &Self::agentID),
                               support::field("title", &Self::title),
                               support::field("body", &Self::body),
                               support::field("createdAt", &Self::createdAt),
                               support::field("readOnly", &Self::readOnly)};
  }
};

// The plan cards of one conversation (in the order the plans first appeared)
// and the request ids whose sheet must not be presented. Cards are never
// removed.
struct PlanCardLog {
  std::vector<PlanCardEntry> cards;
  TextSet suppressedSheetIDs;

  // Follows the conversation's pending requests: adds a card for a new plan
  // request, refreshes a live card (or revives a read-only one whose id is in
  // `confirmedPendingIDs`) from its request, and resolves the cards whose
  // request is no longer pending and whose sheet is not suppressed.
  void observe(const std::vector<PermissionRequest>& pending, const TextSet& confirmedPendingIDs);

  // The request was answered: its sheet is suppressed and its card read-only.
  void markResolved(std::string_view requestID);

  // The user dismissed the sheet without answering; the card stays live.
  void skip(std::string_view requestID);

  bool shouldPresentSheet(const PermissionRequest& request) const;

  // The request the sheet works on: the current one when it may still be
  // presented, else the earliest presentable one (by time, then id).
  std::optional<PermissionRequest> executableRequest(const std::vector<PermissionRequest>& requests,
                                                     const std::optional<std::string>& currentID) const;

  friend bool operator==(const PlanCardLog& a, const PlanCardLog& b);
  template <class Self = PlanCardLog>
  static auto valueFields() {
    return support::FieldTable{support::field("cards", &Self::cards),
                               support::field("suppressedSheetIDs", &Self::suppressedSheetIDs)};
  }
};

VARN_ENUM(PlanCardButton, copy, close)

namespace PlanCardChrome {
inline constexpr PlanCardButton timelineButtons[] = {PlanCardButton::copy};
inline constexpr PlanCardButton readerButtons[] = {PlanCardButton::copy, PlanCardButton::close};
inline constexpr bool showsReactions = false;
inline constexpr bool readerShowsSheet = false;
}  // namespace PlanCardChrome

struct PlanSheetConfirm {
  std::string text;
  friend bool operator==(const PlanSheetConfirm& a, const PlanSheetConfirm& b);
  template <class Self = PlanSheetConfirm>
  static auto valueFields() { return support::FieldTable{support::field("text", &Self::text)}; }
};
struct PlanSheetRejectSend {
  std::string text;
  friend bool operator==(const PlanSheetRejectSend& a, const PlanSheetRejectSend& b);
  template <class Self = PlanSheetRejectSend>
  static auto valueFields() { return support::FieldTable{support::field("text", &Self::text)}; }
};
struct PlanSheetSkip {
  friend bool operator==(const PlanSheetSkip&, const PlanSheetSkip&) { return true; }
};
// What the user did on the sheet.
using PlanSheetAction = std::variant<PlanSheetConfirm, PlanSheetRejectSend, PlanSheetSkip>;

struct PlanSheetRespond {
  std::string text;  // answer the permission request with this
  friend bool operator==(const PlanSheetRespond& a, const PlanSheetRespond& b);
  template <class Self = PlanSheetRespond>
  static auto valueFields() { return support::FieldTable{support::field("text", &Self::text)}; }
};
struct PlanSheetSend {
  std::string text;  // send this to the agent as a message
  friend bool operator==(const PlanSheetSend& a, const PlanSheetSend& b);
  template <class Self = PlanSheetSend>
  static auto valueFields() { return support::FieldTable{support::field("text", &Self::text)}; }
};
struct PlanSheetLeavePlan {
  friend bool operator==(const PlanSheetLeavePlan&, const PlanSheetLeavePlan&) { return true; }
};
// One step the caller carries out for a sheet action.
using PlanSheetStep = std::variant<PlanSheetRespond, PlanSheetSend, PlanSheetLeavePlan>;

namespace PlanPermissionRules {

// `assistant` for a request that is not a plan; `sheet` for a plan with an
// approving action (and the first denying one, if any); else `cardOnly`.
PlanSurface surface(const PermissionRequest& request);

// The note holds something worth sending: not blank once white space and line
// breaks are trimmed (the queue's submit rule for a text alone).
bool hasNote(std::string_view note);

// confirm → respond; rejectSend → respond then send the note as typed, or
// leavePlan when there is no note; skip → leavePlan.
std::vector<PlanSheetStep> steps(const PlanSheetAction& action, std::string_view note);

}  // namespace PlanPermissionRules

namespace PlanToolSuppression {

// Whether the timeline hides a tool row because a plan card shows its content.
bool hide(std::string_view name, std::string_view body, bool pendingPlan, const std::vector<std::string>& retainedBodies);

}  // namespace PlanToolSuppression

}  // namespace varn::domain
