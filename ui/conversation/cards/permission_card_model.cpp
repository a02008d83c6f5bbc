/*
 * Prepares one request's texts for drawing at construction, then tracks the answer to it. The
 * drawn title, preview and detail stay fixed afterwards, and the reader and copy methods map drawn
 * positions back to the source strings the model keeps. The action flag, the owner's state and the
 * card's own submission do change, and stateChanged announces it; effective combines the last two
 * into the visible state. An answer runs from press, past the guard, to respond, which takes a
 * ticket, spawns the owner's callback and hands the result back under that ticket.
 */
#include "ui/conversation/cards/permission_card_model.h"

#include <QPointer>
#include <QVariantMap>

#include "support/clock.h"
#include "support/task_handle.h"
#include "support/utf8.h"
#include "ui/conversation/shown_marks.h"

namespace varn::ui::conversation {

QString submitStateName(const PermissionSubmitState& state) {
  switch (state.kind) {
    case PermissionSubmitState::Kind::failed:
      return QStringLiteral("failed");
    case PermissionSubmitState::Kind::idle:
      return QStringLiteral("idle");
    case PermissionSubmitState::Kind::submitting:
      return QStringLiteral("submitting");
    case PermissionSubmitState::Kind::accepted:
      return QStringLiteral("accepted");
    case PermissionSubmitState::Kind::rejected:
      return QStringLiteral("rejected");
    case PermissionSubmitState::Kind::stale:
      return QStringLiteral("stale");
    case PermissionSubmitState::Kind::expired:
      return QStringLiteral("expired");
  }
  return QStringLiteral("idle");
}

namespace {

// Without a clock there is no time to compare: the constructor then leaves the guard unstarted,
// and takesDecision lets presses through.
std::optional<PermissionDecisionGuard::Time> monotonicNow(const ViewTasks& tasks) {
  if (!tasks.clock) return std::nullopt;
  return tasks.clock->monotonicNow().time_since_epoch();
}

}  // namespace

PermissionCardModel::PermissionCardModel(domain::PermissionRequest request, PermissionCard::Presentation presentation,
                                         PermissionCard::LayoutStyle layout, SubmitState initialSubmitState,
                                         std::optional<SubmitState> currentSubmitState, bool actionEnabled,
                                         Respond onRespond, const ViewTasks& tasks, QObject* parent)
    : PermissionCardModel(std::move(request), presentation, layout, std::move(initialSubmitState),
                          std::move(currentSubmitState), actionEnabled, std::move(onRespond), tasks, parent, false) {}

// The tag only selects this overload. It sets queueFront, whose one use is in deciding whether the
// preview draws the command.
PermissionCardModel::PermissionCardModel(domain::PermissionRequest request, PermissionCard::Presentation presentation,
                                         PermissionCard::LayoutStyle layout, SubmitState initialSubmitState,
                                         std::optional<SubmitState> currentSubmitState, bool actionEnabled,
                                         Respond onRespond, const ViewTasks& tasks, AnsweredByQueue, QObject* parent)
    : PermissionCardModel(std::move(request), presentation, layout, std::move(initialSubmitState),
                          std::move(currentSubmitState), actionEnabled, std::move(onRespond), tasks, parent, true) {}

PermissionCardModel::PermissionCardModel(domain::PermissionRequest request, PermissionCard::Presentation presentation,
                                         PermissionCard::LayoutStyle layout, SubmitState initialSubmitState,
                                         std::optional<SubmitState> currentSubmitState, bool actionEnabled,
                                         Respond onRespond, const ViewTasks& tasks, QObject* parent, bool queueFront)
    : QObject(parent),
      request_(std::move(request)),
      presentation_(presentation),
      layout_(layout),
      current_(std::move(currentSubmitState)),
      actionEnabled_(actionEnabled),
      onRespond_(std::move(onRespond)),
      tasks_(tasks),
      submission_(std::move(initialSubmitState)) {
  // The preview must come first, since the detail, the approval offer and the drawn preview all
  // depend on it. The code reads request_ because the parameter has already been moved from.
  preview_ = PermissionCard::previewText(request_, PermissionCard::drawsCommand(layout_, presentation_, queueFront));
  showsDetail_ = PermissionCard::showsDetail(request_, preview_);
  offersApproval_ = PermissionCard::offersApproval(request_, preview_);
  if (const auto now = monotonicNow(tasks_)) guard_.show(request_.id, *now);
  shownTitle_ = PermissionCard::shownTitle(request_.title);
  shownPreview_ = PermissionCard::shownPreview(preview_);
  shownDetail_ = PermissionCard::shownDetail(request_.detailText);
  title_ = qs(shownTitle_.withEllipsis());
  const auto remainder = [](std::string_view source, const ShownText& shown) {
    const std::optional<LocalizedText> rest = shownRemainder(source, shown);
    return rest ? qs(rest->resolved()) : QString();
  };
  previewRemainder_ = remainder(preview_, shownPreview_);
  detailRemainder_ = remainder(request_.detailText, shownDetail_);
}

QList<int> PermissionCardModel::titleMarks() const { return shownMarks(shownTitle_); }
QList<int> PermissionCardModel::previewMarks() const { return shownMarks(shownPreview_); }
QList<int> PermissionCardModel::detailMarks() const { return shownMarks(shownDetail_); }

bool PermissionCardModel::textCut() const {
  // shownDetail_ is prepared even when the card does not draw the detail, so without the
  // showsDetail_ test an undrawn detail could count as a cut.
  return shownTitle_.cut() || shownPreview_.cut() || (showsDetail_ && shownDetail_.cut());
}

// The pieces hold views into request_ and preview_, so they are good only while the model lives
// and those strings stay unchanged. The three reader methods each rebuild the list here, which
// keeps their indexes in step.
std::vector<PermissionCardModel::ReaderPiece> PermissionCardModel::readerSources() const {
  std::vector<ReaderPiece> pieces;
  const auto add = [&](std::string_view text, ShownMarks marks) {
    for (const std::string_view piece : PermissionCard::readerPieces(text)) pieces.push_back({piece, marks});
  };
  // The title joins only when the card cuts it; otherwise the preview's pieces lead the list, so
  // an index has no fixed meaning across requests.
  if (shownTitle_.cut()) add(request_.title, ShownMarks::bidiControls);
  add(preview_, ShownMarks::formatCharacters);
  if (showsDetail_) add(request_.detailText, ShownMarks::bidiControls);
  return pieces;
}

QStringList PermissionCardModel::readerPieces() const {
  QStringList pieces;
  for (const ReaderPiece& piece : readerSources()) pieces.push_back(qs(PermissionCard::shownPiece(piece.source, piece.marks).text));
  return pieces;
}

QVariantList PermissionCardModel::readerPieceMarks() const {
  QVariantList marks;
  for (const ReaderPiece& piece : readerSources()) {
    marks.push_back(QVariant::fromValue(shownMarks(PermissionCard::shownPiece(piece.source, piece.marks))));
  }
  return marks;
}

namespace {

// The source of a drawn UTF-16 range of `shown`.
QString sourceOfRange(std::string_view source, const ShownText& shown, int start, int end) {
  // A negative position is raised to 0 before the cast; cast directly, -1 would become the largest
  // size_t value.
  return qs(shown.sourceOfUtf16(source, static_cast<std::size_t>(std::max(start, 0)), static_cast<std::size_t>(std::max(end, 0))));
}

}  // namespace

QString PermissionCardModel::previewSource(int start, int end) const {
  return sourceOfRange(preview_, shownPreview_, start, end);
}

QString PermissionCardModel::previewRemainderFrom(int start) const {
  // The position arrives in UTF-16 units, but the remainder is taken from a UTF-8 offset: just
  // after a leading "é", position 1 is byte 2. When the conversion gives no offset, the end of the
  // drawn text is used.
  const std::size_t at = support::utf8OffsetFromUtf16(shownPreview_.text, static_cast<std::size_t>(std::max(start, 0)))
                             .value_or(shownPreview_.text.size());
  const std::optional<LocalizedText> rest = shownRemainderFrom(preview_, shownPreview_, at);
  return rest ? qs(rest->resolved()) : QString();
}

QString PermissionCardModel::detailRemainderFrom(int start) const {
  const std::size_t at = support::utf8OffsetFromUtf16(shownDetail_.text, static_cast<std::size_t>(std::max(start, 0)))
                             .value_or(shownDetail_.text.size());
  const std::optional<LocalizedText> rest = shownRemainderFrom(request_.detailText, shownDetail_, at);
  return rest ? qs(rest->resolved()) : QString();
}

QString PermissionCardModel::detailSource(int start, int end) const {
  return sourceOfRange(request_.detailText, shownDetail_, start, end);
}

QString PermissionCardModel::readerPieceSource(int index, int start, int end) const {
  const std::vector<ReaderPiece> pieces = readerSources();
  if (index < 0 || static_cast<std::size_t>(index) >= pieces.size()) return {};
  const ReaderPiece& piece = pieces[static_cast<std::size_t>(index)];
  // The piece is drawn again with the same marks as in readerPieces, because start and end count
  // units of that drawn text; a different marking could shift the positions.
  return sourceOfRange(piece.source, PermissionCard::shownPiece(piece.source, piece.marks), start, end);
}

QString PermissionCardModel::titleAccessibilityLabel() const {
  return qs(LocalizedText{"permission.a11y.request", {shownTitle_.withEllipsis()}}.resolved());
}

void PermissionCardModel::setActionEnabled(bool enabled) {
  if (enabled == actionEnabled_) return;
  actionEnabled_ = enabled;
  Q_EMIT stateChanged();
}

QVariantList PermissionCardModel::actions() const {
  QVariantList list;
  if (presentation_ == PermissionCard::Presentation::record) return list;
  const std::optional<std::string> primary = PermissionCard::primaryActionID(request_, presentation_);
  const bool enabled = submission_.canPerformAction(actionEnabled_, current_);
  for (const domain::PermissionAction& action : request_.actions) {
    const ShownText label = PermissionCard::shownActionLabel(action.label);
    // Every style other than deny counts as approving, the same test respond makes. With
    // offersApproval_ false, a deny action can still be enabled while the others are off.
    const bool approves = action.style != domain::PermissionActionStyle::deny;
    list.push_back(QVariantMap{{"id", qs(action.id)},
                               {"label", qs(label.withEllipsis())},
                               {"labelMarks", QVariant::fromValue(shownMarks(label))},
                               {"primary", primary && *primary == action.id},
                               {"approves", approves},
                               {"enabled", enabled && (offersApproval_ || !approves)}});
  }
  return list;
}

bool PermissionCardModel::showsActions() const { return PermissionCard::showsActions(presentation_, effective()); }

QString PermissionCardModel::state() const { return submitStateName(effective()); }
QString PermissionCardModel::receiptText() const { return qs(PermissionCard::receiptCopy(effective()).resolved()); }
QString PermissionCardModel::receiptGlyph() const { return qs(PermissionCard::receiptGlyph(effective())); }

void PermissionCardModel::setCurrentSubmitState(std::optional<SubmitState> state) {
  if (state == current_) return;
  const std::optional<SubmitState> previous = std::move(current_);
  // current_ is replaced before submission_ hears of the change, and the signal comes last, so a
  // listener that reads effective sees the new owner state and the submission's reaction to it.
  current_ = std::move(state);
  submission_.ownerStateChanged(previous, current_);
  Q_EMIT stateChanged();
}

void PermissionCardModel::respond(const QString& actionID) {
  const std::string id = us(actionID);
  const auto action = std::find_if(request_.actions.begin(), request_.actions.end(),
                                   [&](const domain::PermissionAction& a) { return a.id == id; });
  if (action == request_.actions.end() || presentation_ == PermissionCard::Presentation::record) return;
  // Checked here as well as in actions, because respond can be called with an id directly, without
  // going through an enabled button.
  if (!offersApproval_ && action->style != domain::PermissionActionStyle::deny) return;
  // No ticket means no answer may start now, and the call ends without a signal or a task.
  const std::optional<std::uint64_t> ticket = submission_.begin(actionEnabled_, current_);
  if (!ticket) return;
  Q_EMIT stateChanged();
  // The task carries its own copies of the callback and the action, plus a QPointer that turns
  // null when the model is destroyed, so the wait itself needs nothing from the model.
  support::spawn(tasks_.main, [guard = QPointer<PermissionCardModel>(this), respond = onRespond_, chosen = *action,
                               ticket = *ticket]() -> support::Task<void> {
    domain::PermissionAction argument = chosen;
    const SubmitState result = co_await respond(std::move(argument));
    // The model may be gone after the await, so this test has to precede any use of it.
    if (!guard) co_return;
    // The signal is raised only when finish takes the result for this ticket; a result it turns
    // down leaves listeners undisturbed.
    if (guard->submission_.finish(ticket, result)) Q_EMIT guard->stateChanged();
  });
}

bool PermissionCardModel::takesDecision() const {
  const auto now = monotonicNow(tasks_);
  return !now || guard_.takes(*now);
}

// A press that comes too early is dropped, not kept for later, so the user has to press again.
// Calling respond directly skips this wait.
void PermissionCardModel::press(const QString& actionID) {
  if (takesDecision()) respond(actionID);
}

}  // namespace varn::ui::conversation
