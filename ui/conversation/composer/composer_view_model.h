#pragma once
// The composer's view model: what the card's QML draws, read from the
// controller after every change, and the field's and buttons' actions handed
// to it. The input field reports its input method's state here
// (`inputMethodChanged`): while preedit text is uncommitted the composer is
// composing and sends nothing, and only committed text reaches the draft.

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace varn::ui::conversation {

class ComposerController;

class ComposerViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString draft READ draft NOTIFY changed)
  Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
  Q_PROPERTY(QString slot READ slot NOTIFY changed)
  Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY changed)
  Q_PROPERTY(QString sendLabel READ sendLabel NOTIFY changed)
  Q_PROPERTY(QString sendAccessibilityID READ sendAccessibilityID NOTIFY changed)
  Q_PROPERTY(bool accepting READ accepting NOTIFY changed)
  Q_PROPERTY(bool sendOverdue READ sendOverdue NOTIFY changed)
  Q_PROPERTY(QString failedText READ failedText NOTIFY changed)
  Q_PROPERTY(bool skillWarning READ skillWarning NOTIFY changed)
  Q_PROPERTY(bool composing READ composing NOTIFY changed)
  Q_PROPERTY(bool focused READ focused NOTIFY changed)
  Q_PROPERTY(QStringList slashCommands READ slashCommands NOTIFY changed)
  Q_PROPERTY(QString dictationState READ dictationState NOTIFY changed)
  Q_PROPERTY(bool dictationError READ dictationError NOTIFY changed)
  Q_PROPERTY(bool micShown READ micShown NOTIFY changed)
  Q_PROPERTY(bool micEnabled READ micEnabled NOTIFY changed)

 public:
  explicit ComposerViewModel(std::shared_ptr<ComposerController> controller, QObject* parent = nullptr);
  ~ComposerViewModel() override;

  QString draft() const;
  QString placeholder() const;
  QString slot() const;
  bool sendEnabled() const;
  QString sendLabel() const;
  QString sendAccessibilityID() const;
  bool accepting() const;
  bool sendOverdue() const;
  QString failedText() const;
  bool skillWarning() const;
  bool composing() const;
  bool focused() const;
  QStringList slashCommands() const;
  QString dictationState() const;
  bool dictationError() const;
  bool micShown() const;
  bool micEnabled() const;

  // The field's committed text after an edit.
  Q_INVOKABLE void edit(const QString& text);
  Q_INVOKABLE void setFocused(bool focused);
  // The field's input method: composing while its preedit text is not empty.
  Q_INVOKABLE void inputMethodChanged(bool composing, const QString& preeditText);
  Q_INVOKABLE void send();
  // The stop button: the owner's interrupt, unless offline or already asked.
  Q_INVOKABLE void interrupt();
  Q_INVOKABLE void selectSlashCommand(const QString& command);
  Q_INVOKABLE void startDictation();
  Q_INVOKABLE void finishDictation();
  Q_INVOKABLE void cancelDictation();

  ComposerController& controller() { return *controller_; }

 Q_SIGNALS:
  void changed();

 private:
  void refresh();

  std::shared_ptr<ComposerController> controller_;
};

}  // namespace varn::ui::conversation
