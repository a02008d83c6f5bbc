/*
 * Backs three pieces of the transcript for QML: the thinking section that folds, the pill of a
 * blocked agent and the system error card. The thinking and error models keep their input and ask
 * the rules for titles, sections and lines on each read, so no derived text can go stale; the pill
 * is handed finished text. Setters store the new value before they signal, and return early when
 * nothing differs, so bindings are not read again for nothing.
 */
#include "ui/conversation/cards/transcript_card_models.h"

#include <QVariantMap>

#include "timeline/turn_header_text.h"
#include "ui/conversation/cards/transcript_card_rules.h"
#include "ui/conversation/localized_text.h"
#include "ui/conversation/timeline_services.h"
#include "ui/conversation/view_tasks.h"

namespace varn::ui::conversation {

// --- thinking -------------------------------------------------------------------

ThinkingSectionModel::ThinkingSectionModel(std::string content, bool isStreaming, bool initiallyExpanded,
                                           ManualToggle onManualToggle, QObject* parent)
    : QObject(parent),
      content_(std::move(content)),
      isStreaming_(isStreaming),
      fsm_{initiallyExpanded, initiallyExpanded, isStreaming},
      onManualToggle_(std::move(onManualToggle)) {}

void ThinkingSectionModel::update(std::string content, bool isStreaming) {
  if (content == content_ && isStreaming == isStreaming_) return;
  content_ = std::move(content);
  isStreaming_ = isStreaming;
  Q_EMIT changed();
}

void ThinkingSectionModel::setEnclosingStepTitle(std::optional<std::string> title) {
  if (title == enclosingStepTitle_) return;
  enclosingStepTitle_ = std::move(title);
  Q_EMIT changed();
}

bool ThinkingSectionModel::hasHeading() const {
  return ThinkingSectionRules::summary(content_, isStreaming_).hasHeading();
}

QString ThinkingSectionModel::summaryTitle() const {
  const auto summary = ThinkingSectionRules::summary(content_, isStreaming_);
  // A title found in the content is shown as it is; otherwise the key picks a localized one.
  return summary.title ? qs(*summary.title) : keyText(summary.key);
}

QVariantList ThinkingSectionModel::sections() const {
  QVariantList list;
  for (const auto& section : ThinkingSectionRules::shownSections(content_, enclosingStepTitle_)) {
    // A section without a title gets an empty string, so both keys are present in every map.
    list.push_back(QVariantMap{{"title", qs(section.title.value_or(std::string()))}, {"body", qs(section.body)}});
  }
  return list;
}

// A nested section shows its text whether or not it is open or has a heading; any other needs
// both.
bool ThinkingSectionModel::showsSections() const { return nested() || (fsm_.isOpen && hasHeading()); }

QString ThinkingSectionModel::accessibilityLabel() const {
  return qs(LocalizedText{"thinking.a11y.section", {us(summaryTitle())}}.resolved());
}

QString ThinkingSectionModel::accessibilityHint() const {
  return keyText(fsm_.isOpen ? "thinking.collapse" : "thinking.expand");
}

void ThinkingSectionModel::toggle() {
  // `update` stores the streaming flag without telling the state machine, so it is passed on here,
  // before the toggle is applied.
  fsm_.setStreaming(isStreaming_);
  fsm_.userToggled();
  Q_EMIT changed();
  // Called after the toggle, so the owner receives the new open state; the callback may be unset.
  if (onManualToggle_) onManualToggle_(fsm_.isOpen);
}

// --- the blocked pill --------------------------------------------------------------

std::unique_ptr<BlockedStatusPillModel> BlockedStatusPillModel::make(
    domain::AgentStatus status, std::optional<std::chrono::system_clock::time_point> blockedSince,
    std::chrono::system_clock::time_point now) {
  const auto seconds = BlockedPillRules::blockedSeconds(status, blockedSince, now);
  // Callers must expect null: without a blocked time there is no pill.
  if (!seconds) return nullptr;
  const std::string duration = timeline::TurnHeaderText::durationText(*seconds, timelineTexts());
  // The duration is fixed as of `now`, since the pill receives the text and not the times.
  return std::unique_ptr<BlockedStatusPillModel>(
      new BlockedStatusPillModel(qs(LocalizedText{"blocked_pill.blocked", {duration}}.resolved())));
}

// --- the system error card ----------------------------------------------------------

SystemErrorCardModel::SystemErrorCardModel(renderer::AgentSystemError error, QObject* parent)
    : QObject(parent), error_(std::move(error)) {}

QString SystemErrorCardModel::headline() const { return keyText(SystemErrorCardRules::headlineKey(error_)); }
bool SystemErrorCardModel::showsHint() const { return SystemErrorCardRules::isModelNotFound(error_); }
// Returned for any error; `showsHint` tells whether it applies.
QString SystemErrorCardModel::hint() const { return keyText("message_row.system_error.model_unavailable_hint"); }
QString SystemErrorCardModel::detailsLabel() const { return keyText("message_row.system_error.details"); }

QStringList SystemErrorCardModel::detailLines() const {
  QStringList lines;
  for (const auto& line : SystemErrorCardRules::detailLines(error_)) lines.push_back(qs(line));
  return lines;
}

void SystemErrorCardModel::setShowsDetails(bool shows) {
  // Setting the same value again emits nothing, which keeps a two-way binding from looping.
  if (shows == showsDetails_) return;
  showsDetails_ = shows;
  Q_EMIT showsDetailsChanged();
}

}  // namespace varn::ui::conversation
