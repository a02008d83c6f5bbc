#pragma once
// The rules of the permission card: its submit state and receipt line, which
// action is primary, what the preview shows, which card may offer an
// approval, the guard of a request just shown, and the submission of an
// answer.
//
// The card answers through its owner's `onRespond`, which may never return.
// `PermissionCardSubmission` keeps the card locked while an answer is out, so
// a second answer cannot be sent; only the owner's newly stored `idle` or
// `failed` state for the request unlocks it, and the answer of the earlier
// send, should it still arrive, is then dropped.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/permission_request.h"
#include "ui/conversation/localized_text.h"
#include "ui/conversation/shown_text_rules.h"

namespace varn::ui::conversation {

struct PermissionSubmitState {
  enum class Kind { failed, idle, submitting, accepted, rejected, stale, expired };
  Kind kind = Kind::idle;
  std::string message;  // for `failed` only

  static PermissionSubmitState of(Kind kind) { return {kind, {}}; }
  static PermissionSubmitState failed(std::string message) { return {Kind::failed, std::move(message)}; }
  friend bool operator==(const PermissionSubmitState& a, const PermissionSubmitState& b) {
    return a.kind == b.kind && (a.kind != Kind::failed || a.message == b.message);
  }
};

struct PermissionCard {
  using SubmitState = PermissionSubmitState;
  enum class LayoutStyle { card, dock };
  enum class Presentation { interactive, record };

  // `submitting` and the four final states.
  static bool isTerminalLocked(const SubmitState& state);
  // `idle` and `failed`: an answer may be sent.
  static bool canSubmit(const SubmitState& state) { return !isTerminalLocked(state); }
  // The four final states: a decided request leaves the dock.
  static bool dismissesDock(const SubmitState& state);
  // The receipt line; empty for `idle` and `submitting`.
  static LocalizedText receiptCopy(const SubmitState& state);
  // The glyph of the receipt line, none for `idle` and `submitting`.
  static std::string_view receiptGlyph(const SubmitState& state);
  // The palette colour of the receipt line's glyph and text: "success",
  // "failure" or "waiting"; empty for the secondary text colour.
  static std::string_view receiptInk(const SubmitState& state);

  // The host's state when it has one, else the card's own.
  static const SubmitState& effective(const SubmitState& own, const std::optional<SubmitState>& current) {
    return current ? *current : own;
  }

  // The id of the primary button: the first `approve` action shown (none in
  // the record presentation).
  static std::optional<std::string> primaryActionID(const domain::PermissionRequest& request,
                                                    Presentation presentation);
  // Whether a card draws the request's command: wherever the request is
  // answered from it (the dock's card, an interactive card, the needs-you
  // queue's front card, a record the queue answers by swipe, key or
  // button); not a record elsewhere (the queue's next card, the timeline's).
  static bool drawsCommand(LayoutStyle layout, Presentation presentation, bool queueFront);
  // The command preview of a card that draws the command: the request's
  // command, of any kind of request, else a tool request's detail;
  // nothing elsewhere.
  static std::string previewText(const domain::PermissionRequest& request, bool drawsCommand);
  // The detail shows when it is not empty and not already the preview.
  static bool showsDetail(const domain::PermissionRequest& request, std::string_view preview);
  // Whether a card whose preview is `preview` may offer an approving
  // action (an allow by swipe, key or button, any action but a deny):
  // only beside the command it approves, so when the request has no
  // command or the preview is that command.
  static bool offersApproval(const domain::PermissionRequest& request, std::string_view preview);
  // What the card draws of its preview, detail and title, and of a
  // question's prompt and options (shown_text_rules.h): the preview, a
  // command, with every invisible format character marked and its runs of
  // blank lines and spaces folded; the others with their bidi controls
  // marked. Each is cut before its `kShownLines`-th line break or past
  // `kShownBytes` bytes, whichever comes first; a title, a prompt and an
  // option, drawn beside other parts of a card, before their
  // `kTitleShownLines`-th break or past `kTitleShownBytes`. The whole texts
  // open in the card's reader, in pieces (`readerPieces`).
  static constexpr std::size_t kShownBytes = 2048;
  static constexpr std::size_t kShownLines = 24;
  static constexpr std::size_t kTitleShownBytes = 280;
  static constexpr std::size_t kTitleShownLines = 3;
  static ShownText shownPreview(std::string_view text);
  static ShownText shownDetail(std::string_view text);
  static ShownText shownTitle(std::string_view text);
  static ShownText shownQuestionText(std::string_view text) { return shownTitle(text); }
  // An action's label as its button draws it, on one line: its bidi
  // controls and line breaks marked, its runs of blanks folded, past
  // `kTitleShownBytes` cut (the button elides what its width leaves out).
  static ShownText shownActionLabel(std::string_view label);
  // A reader's piece as drawn: marked as its card marks it, neither folded
  // nor cut.
  static ShownText shownPiece(std::string_view piece, ShownMarks marks);
  // A text in pieces one under another: whole lines up to `kShownBytes`
  // bytes a piece (the line break at a cut, of any kind, belongs to
  // neither), a longer
  // line cut at a character's start every `kShownBytes` bytes.
  static std::vector<std::string_view> readerPieces(std::string_view text);
  // The interactive action area shows while the state allows answering; the
  // record's "view and approve" label until the request is decided.
  static bool showsActions(Presentation presentation, const SubmitState& effectiveState);
  static bool showsRecordLabel(Presentation presentation, const SubmitState& effectiveState);
};

// A request just shown takes no decision of the user's (a key, a press, a
// swipe, an accessibility action) for `kHold`: a press meant for what
// stood there before (a second Space 0.3 s after the first, the second
// click of a double click, a drag begun before it came) must not answer
// the request that took its place. 500 ms is longer than a double press
// and than the desktop's double-click interval (400 ms by default in Qt
// and GTK), as long as browsers hold a permission prompt's buttons after
// showing it. Times are the monotonic clock's, since its epoch
// (support/clock.h's `Instant::time_since_epoch()`).
class PermissionDecisionGuard {
 public:
  using Time = std::chrono::nanoseconds;
  static constexpr std::chrono::milliseconds kHold{500};

  // `requestID` shows from `now` on; the request already shown changes
  // nothing.
  void show(std::string_view requestID, Time now);
  // Whether the request shown takes a decision at `now`: not before one
  // shows, nor within `kHold` of its showing.
  bool takes(Time now) const;
  const std::string& requestID() const { return requestID_; }

 private:
  std::string requestID_;
  std::optional<Time> shownAt_;
};

class PermissionCardSubmission {
 public:
  using SubmitState = PermissionSubmitState;

  explicit PermissionCardSubmission(SubmitState initial) : own_(std::move(initial)) {}

  const SubmitState& own() const { return own_; }

  // The three checks of answering: the owner allows it, and neither its
  // state nor the card's own is locked.
  bool canPerformAction(bool actionEnabled, const std::optional<SubmitState>& current) const;

  // A tap on an action: the ticket of the answer to send, or none when the
  // checks fail. The card's own state is then `submitting`.
  std::optional<std::uint64_t> begin(bool actionEnabled, const std::optional<SubmitState>& current);

  // The owner's answer to `ticket`; false (and nothing changes) when the
  // ticket is no longer the card's.
  bool finish(std::uint64_t ticket, SubmitState result);

  // The owner stored a new state for the request. While an answer is out, a
  // stored `idle` or `failed` means it did not go through: the card opens
  // again with that state and the late answer will be dropped.
  void ownerStateChanged(const std::optional<SubmitState>& previous, const std::optional<SubmitState>& current);

 private:
  SubmitState own_;
  std::uint64_t ticket_ = 0;
  bool outstanding_ = false;
};

}  // namespace varn::ui::conversation
