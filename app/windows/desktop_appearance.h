#pragma once
// What the desktop says about appearance, through the desktop portal's
// settings (org.freedesktop.portal.Settings on the session bus): its colour
// scheme (org.freedesktop.appearance "color-scheme": 1 prefers dark, 2
// prefers light, 0 or anything else no preference) and whether it animates
// (GNOME's org.gnome.desktop.interface "enable-animations"; KDE's
// org.kde.kdeglobals.KDE "AnimationDurationFactor", 0 meaning none). Reduce
// motion is in effect when the desktop does not animate. And how long a
// text field's caret blinks after the last input (GNOME's
// org.gnome.desktop.interface "cursor-blink-timeout", ui/theme/caret_blink_rules.h).
//
// Nothing here waits on the bus: the first reading is one asynchronous call
// (bounded to a second), changes arrive as the portal's SettingChanged
// signals. Without a session bus or a portal there is no preference and the
// desktop animates. Made and used on the main thread.

#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <optional>

#include "support/clock.h"

class QDBusPendingCallWatcher;

namespace varn::app {

enum class DesktopColorScheme : int { preferDark, preferLight };

class DesktopAppearance : public QObject {
  Q_OBJECT
 public:
  // Starts the first reading.
  explicit DesktopAppearance(QObject* parent = nullptr);

  // Whether the first reading has ended, with an answer or without one.
  bool ready() const { return ready_; }
  std::optional<DesktopColorScheme> colorScheme() const { return colorScheme_; }
  bool reduceMotion() const { return reduceMotion_; }
  // None where the desktop gives none.
  std::optional<support::Duration> caretBlinkTimeout() const { return caretBlinkTimeout_; }

  // The values of the portal's settings (for the reading and the signal).
  static std::optional<DesktopColorScheme> colorSchemeOf(unsigned value);

 Q_SIGNALS:
  // The first reading ended (once).
  void becameReady();
  // The colour scheme, reduce motion or the caret's blink timeout changed.
  void changed();

 private Q_SLOTS:
  // The portal's signal, taken as the whole message: Qt's bus does not
  // connect a slot that takes the signal's variant argument as such.
  void settingChanged(const QDBusMessage& signal);

 private:
  void firstReading(QDBusPendingCallWatcher* call);
  // Takes one setting; answers whether anything changed.
  bool take(const QString& group, const QString& key, const QVariant& value);
  void finishReading();

  bool ready_ = false;
  std::optional<DesktopColorScheme> colorScheme_;
  bool gnomeAnimates_ = true;
  bool kdeAnimates_ = true;
  bool reduceMotion_ = false;
  std::optional<support::Duration> caretBlinkTimeout_;
};

}  // namespace varn::app
