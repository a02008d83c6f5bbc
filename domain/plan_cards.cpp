/*
 * Keeps a log of plan cards in step with the pending permission requests, decides which request
 * may open a sheet, and turns the user's choice there into steps. `observe` has to see a request
 * before a sheet can be offered for it, because `shouldPresentSheet` requires a card that is not
 * read-only. The set of suppressed ids is kept apart from the cards, so a sheet can be held back
 * while its card stays active. The rules on surfaces, steps and hidden tool output keep no state.
 */
#include "domain/plan_cards.h"

#include <algorithm>

#include "support/text.h"

namespace varn::domain {

PlanCardEntry PlanCardEntry::fromRequest(const PermissionRequest& request) {
  return PlanCardEntry{request.id, request.agentID, request.title, request.detailText, request.createdAt, false};
}

namespace {

// The pointer leads into the vector and is invalid once a card is added; `observe` therefore moves
// on to the next request right after its push_back.
PlanCardEntry* firstCard(std::vector<PlanCardEntry>& cards, std::string_view id) {
  for (auto& card : cards) {
    if (textEquals(card.id, id)) return &card;
  }
  return nullptr;
}

const PlanCardEntry* firstCard(const std::vector<PlanCardEntry>& cards, std::string_view id) {
  for (const auto& card : cards) {
    if (textEquals(card.id, id)) return &card;
  }
  return nullptr;
}

}  // namespace

// Adds or updates a card for each pending plan, then resolves cards whose request has gone. Being
// pending does not reopen a read-only card; its id must also be in `confirmedPendingIDs`.
void PlanCardLog::observe(const std::vector<PermissionRequest>& pending, const TextSet& confirmedPendingIDs) {
  TextSet pendingIDs;
  for (const auto& request : pending) {
    if (request.kind != PermissionKind::plan) continue;
    pendingIDs.insert(request.id);
    PlanCardEntry* card = firstCard(cards, request.id);
    if (!card) {
      cards.push_back(PlanCardEntry::fromRequest(request));
      continue;
    }
    const bool confirmed = card->readOnly && confirmedPendingIDs.contains(card->id);
    // A request that reuses an id under another agent leaves the card untouched, yet its id
    // already counts as pending, so the card is not resolved below.
    if (!textEquals(card->agentID, request.agentID) || (card->readOnly && !confirmed)) continue;
    // An empty detail text keeps the body already shown.
    const std::string body = request.detailText.empty() ? card->body : request.detailText;
    // A confirmed card goes on even when its texts are unchanged, since it still has to become
    // active again.
    if (!confirmed && textEquals(card->body, body) && textEquals(card->title, request.title)) continue;
    *card = PlanCardEntry{card->id, card->agentID, request.title, body, card->createdAt, false};
    // Without this the reopened card would stay barred from showing its sheet.
    if (confirmed) suppressedSheetIDs.erase(card->id);
  }
  // The ids are gathered first because `markResolved` changes the suppressed set that this loop
  // reads.
  std::vector<std::string> resolved;
  for (const auto& card : cards) {
    if (!pendingIDs.contains(card.id) && !suppressedSheetIDs.contains(card.id)) resolved.push_back(card.id);
  }
  for (const auto& id : resolved) markResolved(id);
}

// The id is recorded even if no card has it, so a card added for it later opens no sheet.
void PlanCardLog::markResolved(std::string_view requestID) {
  suppressedSheetIDs.insert(std::string(requestID));
  if (PlanCardEntry* card = firstCard(cards, requestID)) card->readOnly = true;
}

// Holds back the sheet but leaves the card's read-only state alone, unlike `markResolved`.
void PlanCardLog::skip(std::string_view requestID) { suppressedSheetIDs.insert(std::string(requestID)); }

bool PlanCardLog::shouldPresentSheet(const PermissionRequest& request) const {
  if (!std::holds_alternative<PlanSurfaceSheet>(PlanPermissionRules::surface(request))) return false;
  if (suppressedSheetIDs.contains(request.id)) return false;
  const PlanCardEntry* card = firstCard(cards, request.id);
  return card && !card->readOnly;
}

// Prefers the request with `currentID` while it may still show a sheet, so a newly arrived one
// does not displace it. Otherwise the oldest wins, and equal times are settled by id, which keeps
// the choice independent of list order: "a" beats "b".
std::optional<PermissionRequest> PlanCardLog::executableRequest(const std::vector<PermissionRequest>& requests,
                                                                const std::optional<std::string>& currentID) const {
  std::vector<const PermissionRequest*> candidates;
  for (const auto& request : requests) {
    if (shouldPresentSheet(request)) candidates.push_back(&request);
  }
  if (candidates.empty()) return std::nullopt;
  if (currentID) {
    for (const auto* candidate : candidates) {
      if (textEquals(candidate->id, *currentID)) return *candidate;
    }
  }
  const PermissionRequest* best = candidates.front();
  for (const auto* candidate : candidates) {
    if (candidate->createdAt < best->createdAt ||
        (candidate->createdAt == best->createdAt && support::canonicalCompare(candidate->id, best->id) < 0)) {
      best = candidate;
    }
  }
  return *best;
}

namespace PlanPermissionRules {

// A sheet needs an approve action; without one the plan is a card only. A deny action is optional,
// and the first action of each style is taken.
PlanSurface surface(const PermissionRequest& request) {
  if (request.kind != PermissionKind::plan) return PlanSurfaceAssistant{};
  const bool missingBody = request.detailText.empty();
  const auto firstWithStyle = [&](PermissionActionStyle style) -> const PermissionAction* {
    for (const auto& action : request.actions) {
      if (action.style == style) return &action;
    }
    return nullptr;
  };
  const PermissionAction* approve = firstWithStyle(PermissionActionStyle::approve);
  if (!approve) return PlanSurfaceCardOnly{request.title, request.detailText, missingBody};
  const PermissionAction* reject = firstWithStyle(PermissionActionStyle::deny);
  return PlanSurfaceSheet{request.title, request.detailText, missingBody, *approve,
                          reject ? std::optional<PermissionAction>(*reject) : std::nullopt};
}

bool hasNote(std::string_view note) { return !support::isBlank(note); }

// A confirmation ignores the note. A rejection with a note responds first and then sends the note
// untrimmed; with a blank note it just leaves the plan, as other actions do.
std::vector<PlanSheetStep> steps(const PlanSheetAction& action, std::string_view note) {
  if (const auto* confirm = std::get_if<PlanSheetConfirm>(&action)) return {PlanSheetRespond{confirm->text}};
  if (const auto* reject = std::get_if<PlanSheetRejectSend>(&action)) {
    if (hasNote(note)) return {PlanSheetRespond{reject->text}, PlanSheetSend{std::string(note)}};
  }
  return {PlanSheetLeavePlan{}};
}

}  // namespace PlanPermissionRules

namespace PlanToolSuppression {

bool hide(std::string_view name, std::string_view body, bool pendingPlan, const std::vector<std::string>& retainedBodies) {
  const auto retained = [&] {
    return std::any_of(retainedBodies.begin(), retainedBodies.end(),
                       [&](const std::string& kept) { return textEquals(kept, body); });
  };
  // An empty body is never hidden under this name, whereas "plan" is hidden whatever its body
  // while a plan is pending, and otherwise only when the body equals a retained one.
  if (name == "plan_approval") return !body.empty() && retained();
  if (name == "plan") return pendingPlan || retained();
  return false;
}

}  // namespace PlanToolSuppression

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_EQUALS(PlanSurfaceCardOnly)
VARN_DOMAIN_DEFINE_EQUALS(PlanSurfaceSheet)
VARN_DOMAIN_DEFINE_EQUALS(PlanCardEntry)
VARN_DOMAIN_DEFINE_EQUALS(PlanCardLog)
VARN_DOMAIN_DEFINE_EQUALS(PlanSheetConfirm)
VARN_DOMAIN_DEFINE_EQUALS(PlanSheetRejectSend)
VARN_DOMAIN_DEFINE_EQUALS(PlanSheetRespond)
VARN_DOMAIN_DEFINE_EQUALS(PlanSheetSend)

}  // namespace varn::domain
