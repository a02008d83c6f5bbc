#pragma once
// What the composer's send slot and dictation draw (composer_send_controller.h):
// the slot's button (shown, as stop, enabled, the dimmed send of a draft
// that cannot go yet), the send's pending and failed lines, the stop
// message, and dictation's state, its microphone button and its waveform.
// Read from the composer's controller after every change the composer's
// view model hears; every action goes back through the controller's rules.
// The send controller follows the application's state as its scene phase
// (dictation ends when the application is hidden).

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "ui/conversation/composer/waveform_frame.h"

namespace varn::ui::conversation {

class ComposerController;

class ComposerSendModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString slot READ slot NOTIFY changed)
  Q_PROPERTY(QString sendLabel READ sendLabel NOTIFY changed)
  Q_PROPERTY(QString sendAccessibilityID READ sendAccessibilityID NOTIFY changed)
  Q_PROPERTY(bool accepting READ accepting NOTIFY changed)
  Q_PROPERTY(bool sendOverdue READ sendOverdue NOTIFY changed)
  Q_PROPERTY(QString failedText READ failedText NOTIFY changed)
  // The send's pending line: still sending after the bound, else sending.
  Q_PROPERTY(QString pendingText READ pendingText NOTIFY changed)
  Q_PROPERTY(QString stopMessage READ stopMessage NOTIFY changed)
  Q_PROPERTY(bool stopEnabled READ stopEnabled NOTIFY changed)
  // The slot's states as finished values, so that the card draws without
  // comparing their names.
  Q_PROPERTY(bool slotShown READ slotShown NOTIFY changed)
  Q_PROPERTY(bool stopShown READ stopShown NOTIFY changed)
  Q_PROPERTY(bool slotEnabled READ slotEnabled NOTIFY changed)
  Q_PROPERTY(bool sendDimmed READ sendDimmed NOTIFY changed)
  Q_PROPERTY(bool dictationError READ dictationError NOTIFY changed)
  Q_PROPERTY(bool micShown READ micShown NOTIFY changed)
  Q_PROPERTY(bool micEnabled READ micEnabled NOTIFY changed)
  // Dictation under way, and recording.
  Q_PROPERTY(bool dictating READ dictating NOTIFY changed)
  Q_PROPERTY(bool recording READ recording NOTIFY changed)

 public:
  explicit ComposerSendModel(std::shared_ptr<ComposerController> controller, QObject* parent = nullptr);

  QString slot() const;
  bool sendEnabled() const;
  QString sendLabel() const;
  QString sendAccessibilityID() const;
  bool accepting() const;
  bool sendOverdue() const;
  QString failedText() const;
  QString pendingText() const;
  QString stopMessage() const;
  bool stopEnabled() const;
  bool slotShown() const;
  bool stopShown() const;
  bool slotEnabled() const;
  bool sendDimmed() const;
  QString dictationState() const;
  bool dictationError() const;
  bool micShown() const;
  bool micEnabled() const;
  bool dictating() const;
  bool recording() const;

  Q_INVOKABLE void send();
  // The stop button: the owner's interrupt, unless offline or already asked.
  Q_INVOKABLE void interrupt();
  Q_INVOKABLE void startDictation();
  Q_INVOKABLE void finishDictation();
  Q_INVOKABLE void cancelDictation();

  // The waveform's bars for a canvas of this size now: moving with the
  // levels when animated and recording, else still.
  std::vector<DictationWaveform::Bar> waveformBars(double width, double height, bool animate) const;

  void refresh() { Q_EMIT changed(); }

 Q_SIGNALS:
  void changed();

 private:
  std::shared_ptr<ComposerController> controller_;
};

// The application's state as the composer's scene phase: hidden and
// suspended are the background.
enum class ComposerScenePhase;
ComposerScenePhase composerScenePhase(Qt::ApplicationState state);

}  // namespace varn::ui::conversation
