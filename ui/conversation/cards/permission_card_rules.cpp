/*
 * Maps a permission request and its submit state to what a card draws, and holds the two stateful
 * checks around answering it. The static functions keep nothing between calls: `previewText` gives
 * the text that `showsDetail` and `offersApproval` are then asked about, and `isTerminalLocked` is
 * the base of the submit, dock and label rules. The guard times how long a request has been shown,
 * while the submission pairs each answer sent with a ticket, so that `finish` can tell a current
 * result from a late one.
 */
#include "ui/conversation/cards/permission_card_rules.h"

#include "support/text.h"

namespace varn::ui::conversation {

namespace {

using SubmitKind = PermissionSubmitState::Kind;

}  // namespace

// `failed` counts as open so that the user can try again. The switch has no default, which lets a
// compiler warn when a new kind is not placed on either side.
bool PermissionCard::isTerminalLocked(const SubmitState& state) {
  switch (state.kind) {
    case SubmitKind::submitting:
    case SubmitKind::accepted:
    case SubmitKind::rejected:
    case SubmitKind::stale:
    case SubmitKind::expired:
      return true;
    case SubmitKind::idle:
    case SubmitKind::failed:
      return false;
  }
  return false;
}

// `submitting` locks the card but leaves it in the dock, since the answer may still fail and need
// another try.
bool PermissionCard::dismissesDock(const SubmitState& state) {
  return isTerminalLocked(state) && state.kind != SubmitKind::submitting;
}

LocalizedText PermissionCard::receiptCopy(const SubmitState& state) {
  switch (state.kind) {
    case SubmitKind::idle:
    case SubmitKind::submitting:
      return LocalizedText{};
    case SubmitKind::accepted:
      return LocalizedText{"permission.receipt.accepted", {}};
    case SubmitKind::rejected:
      return LocalizedText{"permission.receipt.rejected", {}};
    case SubmitKind::stale:
      return LocalizedText{"permission.receipt.stale", {}};
    case SubmitKind::expired:
      return LocalizedText{"permission.receipt.expired", {}};
    case SubmitKind::failed:
      // The one receipt with an argument: the failure's message is handed on to fill the localized
      // text.
      return LocalizedText{"permission.receipt.failed", {state.message}};
  }
  return LocalizedText{};
}

std::string_view PermissionCard::receiptGlyph(const SubmitState& state) {
  switch (state.kind) {
    case SubmitKind::idle:
    case SubmitKind::submitting:
      return {};
    case SubmitKind::accepted:
      return "checkmark.circle.fill";
    case SubmitKind::rejected:
      return "xmark.circle.fill";
    case SubmitKind::stale:
      return "clock.badge.checkmark";
    case SubmitKind::expired:
      return "clock.badge.exclamationmark";
    case SubmitKind::failed:
      return "exclamationmark.triangle";
  }
  return {};
}

std::string_view PermissionCard::receiptInk(const SubmitState& state) {
  switch (state.kind) {
    case SubmitKind::accepted:
      return "success";
    case SubmitKind::rejected:
    case SubmitKind::failed:
      return "failure";
    case SubmitKind::expired:
      return "waiting";
    case SubmitKind::idle:
    case SubmitKind::submitting:
    // `stale` does have a receipt line, so its empty ink means the secondary colour; for the other
    // two there is no line to colour.
    case SubmitKind::stale:
      return {};
  }
  return {};
}

std::optional<std::string> PermissionCard::primaryActionID(const domain::PermissionRequest& request,
                                                           Presentation presentation) {
  if (presentation == Presentation::record) return std::nullopt;
  // The request's own order decides: of two `approve` actions the earlier one is primary.
  for (const domain::PermissionAction& action : request.actions) {
    if (action.style == domain::PermissionActionStyle::approve) return action.id;
  }
  return std::nullopt;
}

bool PermissionCard::drawsCommand(LayoutStyle layout, Presentation presentation, bool queueFront) {
  return layout == LayoutStyle::dock || presentation == Presentation::interactive || queueFront;
}

std::string PermissionCard::previewText(const domain::PermissionRequest& request, bool drawsCommand) {
  if (!drawsCommand) return {};
  // A command that is present but empty is returned as it is; the detail stands in only when there
  // is no command at all.
  if (request.commandPreview) return *request.commandPreview;
  return request.kind == domain::PermissionKind::tool ? request.detailText : std::string();
}

// When a tool request's detail became the preview, the two are equal and the detail is not drawn a
// second time.
bool PermissionCard::showsDetail(const domain::PermissionRequest& request, std::string_view preview) {
  return !request.detailText.empty() && !support::canonicalEquals(request.detailText, preview);
}

// The comparison is exact, byte for byte. A card that draws no command has an empty preview, so
// with the command "ls" it offers no approval, while a request without a command passes with any
// preview.
bool PermissionCard::offersApproval(const domain::PermissionRequest& request, std::string_view preview) {
  return !request.commandPreview || request.commandPreview->empty() || *request.commandPreview == preview;
}

void PermissionDecisionGuard::show(std::string_view requestID, Time now) {
  // Showing the same request again must not restart the hold, or frequent calls would keep it from
  // ever taking a decision. Testing `shownAt_` first lets even an empty id count as new the first
  // time.
  if (shownAt_ && requestID == requestID_) return;
  requestID_ = std::string(requestID);
  shownAt_ = now;
}

// The end of the hold is included: shown at 1000 ms, a request refuses at 1499 ms and takes a
// decision at 1500 ms.
bool PermissionDecisionGuard::takes(Time now) const { return shownAt_ && now - *shownAt_ >= kHold; }

namespace {

// The last character start at or before `at` (UTF-8 continuation bytes
// are 10xxxxxx).
std::size_t characterStart(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

ShownText PermissionCard::shownPreview(std::string_view text) {
  return showText(text, {.marks = ShownMarks::formatCharacters, .folds = true, .bytes = kShownBytes, .lines = kShownLines});
}

ShownText PermissionCard::shownDetail(std::string_view text) {
  return showText(text, {.marks = ShownMarks::bidiControls, .bytes = kShownBytes, .lines = kShownLines});
}

ShownText PermissionCard::shownTitle(std::string_view text) {
  return showText(text, {.marks = ShownMarks::bidiControls, .bytes = kTitleShownBytes, .lines = kTitleShownLines});
}

ShownText PermissionCard::shownActionLabel(std::string_view label) {
  return showText(label, {.marks = ShownMarks::bidiControls, .folds = true, .oneLine = true, .bytes = kTitleShownBytes});
}

// The marks come from the caller because a preview and a detail are marked differently; the size
// was already limited by `readerPieces`.
ShownText PermissionCard::shownPiece(std::string_view piece, ShownMarks marks) { return showText(piece, {.marks = marks}); }

// The pieces are views into `text`, so its storage must outlive them. Empty text gives no pieces.
std::vector<std::string_view> PermissionCard::readerPieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    if (text.size() <= kShownBytes) {
      pieces.push_back(text);
      break;
    }
    // The last line break within the piece's bytes (of any kind), else a
    // long line's cut.
    std::size_t lineBreak = 0;
    std::size_t breakLength = 0;
    // Starting at 1 keeps a piece from being empty when the text begins with a break. Including
    // `kShownBytes` itself lets a line of exactly 2048 bytes stay whole; the index is valid
    // because the text is longer than that here.
    for (std::size_t at = 1; at <= kShownBytes; ++at) {
      if (const std::size_t length = ShownTextRules::lineBreakLength(text, at)) {
        lineBreak = at;
        breakLength = length;
        // Steps over the rest of a break of several bytes, so that its tail is not taken for
        // another break.
        at += length - 1;
      }
    }
    const bool atBreak = breakLength > 0;
    // If a three-byte character covers bytes 2046 to 2048, the cut moves back to 2046 and the
    // character opens the next piece.
    std::size_t end = atBreak ? lineBreak : characterStart(text, kShownBytes);
    if (end == 0) end = kShownBytes;  // no character start in reach: not UTF-8, cut as bytes
    pieces.push_back(text.substr(0, end));
    // A break at byte 2000 gives a piece of 2000 bytes, and the next starts after the break. `end`
    // is at least 1 here, so each round shortens the text and the loop ends.
    text.remove_prefix(atBreak ? end + breakLength : end);
  }
  return pieces;
}

bool PermissionCard::showsActions(Presentation presentation, const SubmitState& effectiveState) {
  return presentation == Presentation::interactive && canSubmit(effectiveState);
}

// A record whose answer is still `submitting` keeps its label, because that state does not dismiss
// the dock.
bool PermissionCard::showsRecordLabel(Presentation presentation, const SubmitState& effectiveState) {
  return presentation == Presentation::record && !dismissesDock(effectiveState);
}

bool PermissionCardSubmission::canPerformAction(bool actionEnabled, const std::optional<SubmitState>& current) const {
  // The owner's state hides the card's own in `effective`, so `own_` is checked separately: the
  // owner may still hold `idle` just after `begin` has locked the card.
  return actionEnabled && PermissionCard::canSubmit(PermissionCard::effective(own_, current)) &&
         PermissionCard::canSubmit(own_);
}

std::optional<std::uint64_t> PermissionCardSubmission::begin(bool actionEnabled,
                                                             const std::optional<SubmitState>& current) {
  if (!canPerformAction(actionEnabled, current)) return std::nullopt;
  own_ = SubmitState::of(SubmitKind::submitting);
  outstanding_ = true;
  // Raised before it is returned, so the first ticket is 1 and no two sends share a number.
  return ++ticket_;
}

bool PermissionCardSubmission::finish(std::uint64_t ticket, SubmitState result) {
  if (!outstanding_ || ticket != ticket_) return false;
  outstanding_ = false;
  // The result is stored whatever its kind: `failed` opens the card for another `begin`,
  // `accepted` keeps it locked.
  own_ = std::move(result);
  return true;
}

void PermissionCardSubmission::ownerStateChanged(const std::optional<SubmitState>& previous,
                                                 const std::optional<SubmitState>& current) {
  // Without an answer out, the owner's state is left to `effective` and `own_` stays as it is. A
  // first stored state differs from none, so it counts as a change.
  if (!outstanding_ || !current || previous == current) return;
  // Other kinds do not release the card; the outstanding ticket stays valid for `finish`.
  if (current->kind != SubmitKind::idle && current->kind != SubmitKind::failed) return;
  outstanding_ = false;
  ++ticket_;  // the earlier send's answer no longer counts
  own_ = *current;
}

}  // namespace varn::ui::conversation
