#include "ui/conversation/cards/permission_card_model.h"

#include <QPointer>
#include <QVariantMap>

#include "support/task_handle.h"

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

PermissionCardModel::PermissionCardModel(domain::PermissionRequest request, PermissionCard::Presentation presentation,
                                         PermissionCard::LayoutStyle layout, SubmitState initialSubmitState,
                                         std::optional<SubmitState> currentSubmitState, bool actionEnabled,
                                         Respond onRespond, const ViewTasks& tasks, QObject* parent)
    : QObject(parent),
      request_(std::move(request)),
      presentation_(presentation),
      layout_(layout),
      current_(std::move(currentSubmitState)),
      actionEnabled_(actionEnabled),
      onRespond_(std::move(onRespond)),
      tasks_(tasks),
      submission_(std::move(initialSubmitState)) {
  preview_ = PermissionCard::previewText(request_, layout_);
  showsDetail_ = PermissionCard::showsDetail(request_, layout_);
}

bool PermissionCardModel::textCut() const {
  return PermissionCard::shownText(preview_).size() < preview_.size() ||
         (showsDetail_ && PermissionCard::shownText(request_.detailText).size() < request_.detailText.size());
}

QStringList PermissionCardModel::readerPieces() const {
  QStringList pieces;
  for (const std::string_view piece : PermissionCard::readerPieces(preview_)) pieces.push_back(qs(piece));
  if (showsDetail_) {
    for (const std::string_view piece : PermissionCard::readerPieces(request_.detailText)) pieces.push_back(qs(piece));
  }
  return pieces;
}

QString PermissionCardModel::titleAccessibilityLabel() const {
  return qs(LocalizedText{"permission.a11y.request", {request_.title}}.resolved());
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
    list.push_back(QVariantMap{{"id", qs(action.id)},
                               {"label", qs(action.label)},
                               {"primary", primary && *primary == action.id},
                               {"enabled", enabled}});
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
  current_ = std::move(state);
  submission_.ownerStateChanged(previous, current_);
  Q_EMIT stateChanged();
}

void PermissionCardModel::respond(const QString& actionID) {
  const std::string id = us(actionID);
  const auto action = std::find_if(request_.actions.begin(), request_.actions.end(),
                                   [&](const domain::PermissionAction& a) { return a.id == id; });
  if (action == request_.actions.end() || presentation_ == PermissionCard::Presentation::record) return;
  const std::optional<std::uint64_t> ticket = submission_.begin(actionEnabled_, current_);
  if (!ticket) return;
  Q_EMIT stateChanged();
  support::spawn(tasks_.main, [guard = QPointer<PermissionCardModel>(this), respond = onRespond_, chosen = *action,
                               ticket = *ticket]() -> support::Task<void> {
    domain::PermissionAction argument = chosen;
    const SubmitState result = co_await respond(std::move(argument));
    if (!guard) co_return;
    if (guard->submission_.finish(ticket, result)) Q_EMIT guard->stateChanged();
  });
}

}  // namespace varn::ui::conversation
