/*
 * Holds the settings the conversation's views share and carries out their actions on text and
 * links through the given services. Each setter compares with the stored value and signals only a
 * real change, so bindings are not woken for nothing. Copying and sharing end in
 * writePasteboard(), and links pass opensOutside() before they reach the opener. The services
 * pointer is used without a null check and must be set, though the single services in it may be
 * absent.
 */
#include "ui/conversation/conversation_environment.h"

#include <QQuickTextDocument>

#include "support/text.h"
#include "support/url.h"
#include "ui/conversation/conversation_services.h"
#include "ui/conversation/prepared_texts.h"
#include "ui/conversation/styled_text.h"
#include "ui/theme/theme_object.h"

namespace varn::ui {

ConversationEnvironment::ConversationEnvironment(std::shared_ptr<Services> services, ThemeObject& theme,
                                                 QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      theme_(theme),
      preparedTexts_(std::make_unique<PreparedTexts>()) {
  // Reduce motion is not stored here: the getter asks the theme each time, and its signal is
  // passed on as this object's own.
  connect(&theme_, &ThemeObject::reduceMotionChanged, this, &ConversationEnvironment::reduceMotionChanged);
}

ConversationEnvironment::~ConversationEnvironment() = default;

bool ConversationEnvironment::reduceMotion() const { return theme_.reduceMotion(); }

// An invalid variant tells the view that no override is set, which differs from an override of 0.
QVariant ConversationEnvironment::capturePhaseValue() const {
  return capturePhase_ ? QVariant(*capturePhase_) : QVariant();
}

void ConversationEnvironment::setCapturePhaseOverride(std::optional<double> phase) {
  // Clamping comes before the comparison, so setting 1.5 when the phase is already 1.0 changes
  // nothing and sends no signal.
  if (phase) phase = std::clamp(*phase, 0.0, 1.0);
  if (phase == capturePhase_) return;
  capturePhase_ = phase;
  Q_EMIT capturePhaseChanged();
}

void ConversationEnvironment::setMessageTextSelectionEnabled(bool enabled) {
  if (enabled == selectionEnabled_) return;
  selectionEnabled_ = enabled;
  Q_EMIT selectionChanged();
}

void ConversationEnvironment::setMessageShareAllowed(bool allowed) {
  if (allowed == shareAllowed_) return;
  shareAllowed_ = allowed;
  // Shares its signal with the text selection setting, so a listener has to read both again.
  Q_EMIT selectionChanged();
}

QVariant ConversationEnvironment::agentProseInkValue() const {
  return agentProseInk_ ? QVariant(*agentProseInk_) : QVariant();
}

void ConversationEnvironment::setAgentProseInk(std::optional<QColor> ink) {
  if (ink == agentProseInk_) return;
  agentProseInk_ = ink;
  Q_EMIT agentProseInkChanged();
}

void ConversationEnvironment::setSavePromptSelection(conversation::SavePromptSelection action) {
  // The answer is taken before the action is replaced, since the signal is only about whether
  // saving is offered. Swapping one action for another that leaves that answer the same is silent.
  const bool before = savesPromptSelection();
  savePromptSelection_ = std::move(action);
  if (savesPromptSelection() != before) Q_EMIT savePromptSelectionChanged();
}

bool ConversationEnvironment::saveSelectionAsPrompt(const QString& selected) const {
  const std::string passage = conversation::MessageTextSelection::passage(selected.toStdString());
  // The offer is worked out again from the passage itself, so a selection that does not qualify
  // never reaches the action; false tells the caller nothing was saved.
  if (!conversation::MessageTextSelection::offer(passage, false, savesPromptSelection()).savePrompt) return false;
  savePromptSelection_(passage);
  return true;
}

bool ConversationEnvironment::shareSelection(const QString& selected) const {
  const std::string passage = conversation::MessageTextSelection::passage(selected.toStdString());
  if (!conversation::MessageTextSelection::offer(passage, false, false, true).share) return false;
  writePasteboard(passage);
  return true;
}

void ConversationEnvironment::setRightToLeft(bool rightToLeft) {
  if (rightToLeft == rightToLeft_) return;
  rightToLeft_ = rightToLeft;
  Q_EMIT rightToLeftChanged();
}

void ConversationEnvironment::setThemeProfile(const QString& profile) {
  // Names other than "warmGray" become "dodiv" before the comparison, so going from one unknown
  // name to another sends no signal.
  const QString known = profile == QLatin1String("warmGray") ? profile : QStringLiteral("dodiv");
  if (known == themeProfile_) return;
  themeProfile_ = known;
  Q_EMIT themeProfileChanged();
}

bool ConversationEnvironment::opensOutside(const std::string& url) {
  const auto parsed = support::Url::parse(url);
  if (!parsed) return false;
  if (parsed->scheme == "mailto") return true;
  // A web link needs a host that is not empty, while mailto has none and is accepted above by its
  // scheme alone. Other schemes are refused.
  return (parsed->scheme == "http" || parsed->scheme == "https") && parsed->host && !parsed->host->empty();
}

bool ConversationEnvironment::openURL(const QString& url) const {
  const std::string text = url.toStdString();
  if (!opensOutside(text) || !services_->open) return false;
  services_->open(text);
  return true;
}

bool ConversationEnvironment::messageRangeSelection(const QString& text, bool enabled) {
  return enabled && !support::isBlank(text.toStdString());
}

void ConversationEnvironment::writePasteboard(const std::string& text) const {
  // Without a pasteboard service the text is dropped silently.
  if (services_->pasteboard) services_->pasteboard(text);
}

void ConversationEnvironment::copyPlainText(const QString& text) const {
  // Empty text is ignored so that it does not wipe what the pasteboard already holds.
  if (!text.isEmpty()) writePasteboard(text.toStdString());
}

void ConversationEnvironment::copySource(QQuickTextDocument* document, int start, int end) const {
  // Equal ends mean nothing is selected, so there is nothing to copy.
  if (!document || !document->textDocument() || start == end) return;
  copyPlainText(sourceText(*document->textDocument(), start, end));
}

}  // namespace varn::ui
