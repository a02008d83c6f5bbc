#pragma once
// The values the conversation views read from their surroundings, as one
// object handed down the tree (the views' "environment"), so that a test or
// the views host sets each of them: reduce motion and the capture phase
// (with their fixture overrides), the text scale, whether message text may be
// selected and shared, the ink of agent prose, the layout direction, saving
// a selected passage as a prompt (set by the screen); the services the
// views call out to: the one outer open action for links, the
// pasteboard, and the main executor and clock their waits run on; and the
// views' memory of the long texts they prepared, which outlives them.
//
// Links open only with the schemes http, https and mailto; "varn-annotation"
// links are the prose views' own; anything else does nothing. Main thread
// only.

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <string>

class QQuickTextDocument;

#include "ui/conversation/message_text_selection.h"

namespace varn::support {
class Clock;
}

namespace varn::ui {

struct ConversationServices;
class PreparedTexts;
class ThemeObject;

class ConversationEnvironment : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
  Q_PROPERTY(QVariant capturePhase READ capturePhaseValue NOTIFY capturePhaseChanged)
  Q_PROPERTY(bool messageTextSelectionEnabled READ messageTextSelectionEnabled WRITE setMessageTextSelectionEnabled
                 NOTIFY selectionChanged)
  Q_PROPERTY(bool messageShareAllowed READ messageShareAllowed WRITE setMessageShareAllowed NOTIFY selectionChanged)
  Q_PROPERTY(QVariant agentProseInk READ agentProseInkValue NOTIFY agentProseInkChanged)
  // A selection of message text may be saved as a prompt.
  Q_PROPERTY(bool savesPromptSelection READ savesPromptSelection NOTIFY savePromptSelectionChanged)
  Q_PROPERTY(bool rightToLeft READ rightToLeft WRITE setRightToLeft NOTIFY rightToLeftChanged)
  // "dodiv" or "warmGray": the theme profile, which picks the home lists'
  // paddings and the host strip's selection colour.
  Q_PROPERTY(QString themeProfile READ themeProfile WRITE setThemeProfile NOTIFY themeProfileChanged)

 public:
  // The services behind the environment (conversation_services.h: the
  // task header and the clock stay out of this one).
  using Services = ConversationServices;

  ConversationEnvironment(std::shared_ptr<Services> services, ThemeObject& theme, QObject* parent = nullptr);
  ~ConversationEnvironment() override;

  const Services& services() const { return *services_; }
  ThemeObject& theme() const { return theme_; }
  // Long texts prepared for drawing, for the views made again for them.
  PreparedTexts& preparedTexts() const { return *preparedTexts_; }

  // The platform's reduce-motion setting with the fixture override deciding
  // when set (the theme's).
  bool reduceMotion() const;
  // The capture phase of fixtures: a fixed phase in [0, 1] at which fades
  // draw one frozen frame; none in normal use.
  std::optional<double> capturePhase() const { return capturePhase_; }
  QVariant capturePhaseValue() const;
  void setCapturePhaseOverride(std::optional<double> phase);

  bool messageTextSelectionEnabled() const { return selectionEnabled_; }
  void setMessageTextSelectionEnabled(bool enabled);
  bool messageShareAllowed() const { return shareAllowed_; }
  void setMessageShareAllowed(bool allowed);
  std::optional<QColor> agentProseInk() const { return agentProseInk_; }
  QVariant agentProseInkValue() const;
  void setAgentProseInk(std::optional<QColor> ink);
  // None unless the screen sets one.
  const conversation::SavePromptSelection& savePromptSelection() const { return savePromptSelection_; }
  void setSavePromptSelection(conversation::SavePromptSelection action);
  bool savesPromptSelection() const { return static_cast<bool>(savePromptSelection_); }
  bool rightToLeft() const { return rightToLeft_; }
  void setRightToLeft(bool rightToLeft);
  QString themeProfile() const { return themeProfile_; }
  // Anything but "warmGray" reads as "dodiv".
  void setThemeProfile(const QString& profile);

  // The one outer open action: http, https and mailto links open; every
  // other destination does nothing. True when the link was opened.
  Q_INVOKABLE bool openURL(const QString& url) const;
  // Message text is selectable where selection is enabled and the text is
  // not blank after trimming white space and line breaks.
  Q_INVOKABLE static bool messageRangeSelection(const QString& text, bool enabled);
  // Saves a selected passage as a prompt; false (and nothing saved) without
  // the action or for a blank passage.
  Q_INVOKABLE bool saveSelectionAsPrompt(const QString& selected) const;
  // Shares a selected passage: Linux has no share sheet, so the passage goes
  // to the pasteboard, from where any program takes it. False (and nothing
  // written) for a blank passage.
  Q_INVOKABLE bool shareSelection(const QString& selected) const;

  // Writes `text` unchanged to the pasteboard.
  void writePasteboard(const std::string& text) const;
  // The same from a view: what it copies of a text it draws otherwise (a
  // command whose controls it draws as marks).
  Q_INVOKABLE void copyPlainText(const QString& text) const;
  // What the positions [start, end) of a document the view filled stand
  // for in its source (sourceText of styled_text.h: the source's own text
  // where the view draws marks or isolates in its stead), to the
  // pasteboard; nothing for an empty range.
  Q_INVOKABLE void copySource(QQuickTextDocument* document, int start, int end) const;

  // The destination may leave the application through `openURL`.
  static bool opensOutside(const std::string& url);

 Q_SIGNALS:
  void reduceMotionChanged();
  void capturePhaseChanged();
  void selectionChanged();
  void agentProseInkChanged();
  void savePromptSelectionChanged();
  void rightToLeftChanged();
  void themeProfileChanged();

 private:
  std::shared_ptr<Services> services_;
  ThemeObject& theme_;
  std::unique_ptr<PreparedTexts> preparedTexts_;
  std::optional<double> capturePhase_;
  bool selectionEnabled_ = false;
  bool shareAllowed_ = true;
  std::optional<QColor> agentProseInk_;
  conversation::SavePromptSelection savePromptSelection_;
  bool rightToLeft_ = false;
  QString themeProfile_ = QStringLiteral("dodiv");
};

}  // namespace varn::ui
