#pragma once
// The skill prompt button of the window's toolbar: one click puts the agent
// set-up text (the install instruction, a blank line, the set-up prompt) on
// the clipboard and confirms it with a toast; a clipboard that refuses the
// text raises an alert instead. Main thread only.

#include <QObject>
#include <QString>

#include <string>

#include "app/windows/companion_model.h"

namespace varn::ui {
class ToastPresenter;
}

namespace varn::app {

// The text the button copies, in the language in effect.
std::string skillPromptText();

class SkillPromptModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool copyFailed READ copyFailed NOTIFY changed)
 public:
  SkillPromptModel(DesktopServices& desktop, ui::ToastPresenter& toasts, QObject* parent = nullptr);
  bool copyFailed() const { return copyFailed_; }
  Q_INVOKABLE void copyPrompt();
  Q_INVOKABLE void dismissAlert();
 Q_SIGNALS:
  void changed();

 private:
  DesktopServices& desktop_;
  ui::ToastPresenter& toasts_;
  bool copyFailed_ = false;
};

}  // namespace varn::app
