/*
 * Translates the composer controller's state into finished values for the card and passes the
 * card's actions back. The getters keep no copies: they ask the controller at each call, so the
 * view sees new values once `refresh()` emits `changed`, the one notification the properties
 * share. Slot values come from the controller's evaluation, pending, failed and dictation values
 * from its send controller, and the stop values from its inputs. In the other direction,
 * application state changes are mapped to a scene phase and handed to the send controller.
 */
#include "ui/conversation/composer/composer_send_model.h"

#include <QGuiApplication>
#include <QPointer>

#include "ui/conversation/composer/composer_controller.h"
#include "ui/conversation/composer/composer_editing_session.h"
#include "ui/theme/qt_text.h"

namespace varn::ui::conversation {

ComposerSendModel::ComposerSendModel(std::shared_ptr<ComposerController> controller, QObject* parent)
    : QObject(parent), controller_(std::move(controller)) {
  // Hidden, the application listens to nobody.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QPointer<ComposerSendModel> self(this);
    // Passing `this` as the context makes Qt drop the connection when the model is destroyed.
    connect(app, &QGuiApplication::applicationStateChanged, this, [self](Qt::ApplicationState state) {
      if (self) self->controller_->sending().scenePhaseChanged(composerScenePhase(state));
    });
  }
}

ComposerScenePhase composerScenePhase(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive: return ComposerScenePhase::active;
    // Merely losing the foreground is not the background, so a dictation goes on when the user
    // switches to another window.
    case Qt::ApplicationInactive: return ComposerScenePhase::inactive;
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended: return ComposerScenePhase::background;
  }
  // Reached only for a value outside the listed states; `inactive` cancels nothing.
  return ComposerScenePhase::inactive;
}

QString ComposerSendModel::slot() const { return qs(support::rawValue(controller_->evaluate().slot)); }
bool ComposerSendModel::slotShown() const { return controller_->evaluate().slot != domain::ComposerSlot::none; }
bool ComposerSendModel::stopShown() const { return controller_->evaluate().slot == domain::ComposerSlot::stop; }
// One button serves both roles, so its enabled state follows the slot. For `stop` the stop
// conditions decide and `sendEnabled` is not consulted; for `sendDisabled` or `none` the result is
// false.
bool ComposerSendModel::slotEnabled() const {
  const auto& evaluation = controller_->evaluate();
  if (evaluation.slot == domain::ComposerSlot::stop) return stopEnabled();
  return evaluation.slot == domain::ComposerSlot::send && evaluation.sendEnabled;
}
bool ComposerSendModel::sendDimmed() const {
  return controller_->evaluate().slot == domain::ComposerSlot::sendDisabled;
}
bool ComposerSendModel::sendEnabled() const { return controller_->evaluate().sendEnabled; }
QString ComposerSendModel::sendLabel() const {
  const auto& session = controller_->inputs().editingSession;
  // A session's attachments take precedence over those of the bindings, as in the send itself, so
  // the label fits what would be sent.
  const auto attachments = session ? session->attachments() : controller_->bindings().attachments();
  return keyText(ComposerCard::sendLabelKey(controller_->inputs().isOffline, attachments));
}
QString ComposerSendModel::sendAccessibilityID() const { return qs(controller_->inputs().sendAccessibilityID); }
bool ComposerSendModel::accepting() const { return controller_->sending().accepting(); }
bool ComposerSendModel::sendOverdue() const { return controller_->sending().sendOverdue(); }
QString ComposerSendModel::failedText() const {
  const auto& failed = controller_->sending().failedText();
  // The stored text is the one that was submitted; inline skills are expanded only here, for
  // display.
  return failed ? qs(domain::ComposerInlineSkill::expandedText(*failed)) : QString();
}

QString ComposerSendModel::pendingText() const {
  if (!controller_->sending().accepting()) return {};
  return keyText(controller_->sending().sendOverdue() ? "composer.sending_still" : "composer.saving_draft");
}

// The message is tied to the running turn: once `turnActive` is false the result is empty, even if
// the inputs still hold a message.
QString ComposerSendModel::stopMessage() const {
  const auto& in = controller_->inputs();
  return in.turnActive && in.stopMessage ? qs(*in.stopMessage) : QString();
}

bool ComposerSendModel::stopEnabled() const {
  const auto& in = controller_->inputs();
  return !in.isOffline && !in.stopRequesting && static_cast<bool>(in.onInterrupt);
}

QString ComposerSendModel::dictationState() const {
  return qs(support::rawValue(controller_->sending().dictationState()));
}
// Also true while preparing and processing, when `recording()` is false.
bool ComposerSendModel::dictating() const {
  return controller_->sending().dictationState() != ComposerDictationState::idle;
}
bool ComposerSendModel::recording() const {
  return controller_->sending().dictationState() == ComposerDictationState::recording;
}
bool ComposerSendModel::dictationError() const { return controller_->sending().dictationError().has_value(); }
bool ComposerSendModel::micShown() const {
  return controller_->sending().micShown() && controller_->inputs().dictationAdmitted;
}
bool ComposerSendModel::micEnabled() const { return controller_->sending().micEnabled(); }

void ComposerSendModel::send() { controller_->sending().sendIfPossible(); }

void ComposerSendModel::interrupt() {
  const auto& in = controller_->inputs();
  // The same conditions as `stopEnabled()`, checked again because the call can come from QML
  // whatever the button shows. The last one also prevents calling an empty `std::function`, which
  // would throw.
  if (in.isOffline || in.stopRequesting || !in.onInterrupt) return;
  in.onInterrupt();
}

void ComposerSendModel::startDictation() { controller_->sending().startDictation(); }
void ComposerSendModel::finishDictation() { controller_->sending().finishDictationAndSend(); }
void ComposerSendModel::cancelDictation() { controller_->sending().cancelDictation(); }

std::vector<DictationWaveform::Bar> ComposerSendModel::waveformBars(double width, double height, bool animate) const {
  const auto& frame = controller_->sending().waveform();
  // Tested before the frame, so still bars are available without a recording. An animated request
  // without a frame gives no bars.
  if (!animate) return DictationWaveform::stillBars(width, height);
  if (!frame) return {};
  // Read once, so that the levels are eased and the bars are placed for the same moment.
  const double now = controller_->sending().waveformNow();
  return DictationWaveform::animatedBars(width, height, now,
                                         frame->easedLevels(now, DictationWaveform::barCount(width)));
}

}  // namespace varn::ui::conversation
