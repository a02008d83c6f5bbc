/*
 * Reads the desktop's colour scheme, animation and caret blink settings from the settings portal
 * on the session bus, then follows their changes. The first reading and the later change signals
 * both pass through take(), which updates the stored values and tells whether a published one
 * changed. The first reading ends exactly once, also when the bus is missing or the call fails,
 * and until then changes are stored but not announced.
 */
#include "app/windows/desktop_appearance.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMap>
#include <QStringList>
#include <QVariantMap>

#include <tuple>

#include "ui/theme/caret_blink_rules.h"

namespace varn::app {

namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kGnome = "org.gnome.desktop.interface";
constexpr const char* kKde = "org.kde.kdeglobals.KDE";
// A portal that does not answer within this long is taken as none.
constexpr int kReadingMilliseconds = 1000;

using SettingsGroups = QMap<QString, QVariantMap>;

// A value as the portal sends it: in the signal (and in old portals' Read)
// a variant may hold a further variant.
QVariant unwrapped(QVariant value) {
  while (value.canConvert<QDBusVariant>() && value.metaType() == QMetaType::fromType<QDBusVariant>()) {
    value = value.value<QDBusVariant>().variant();
  }
  // A value still in its marshalled form is opened only when it holds a variant; other content is
  // returned as it came.
  if (value.metaType() == QMetaType::fromType<QDBusArgument>()) {
    const auto argument = value.value<QDBusArgument>();
    if (argument.currentType() == QDBusArgument::VariantType) {
      QDBusVariant inner;
      argument >> inner;
      return unwrapped(inner.variant());
    }
  }
  return value;
}

}  // namespace

// Any other number, 0 included, means no preference.
std::optional<DesktopColorScheme> DesktopAppearance::colorSchemeOf(unsigned value) {
  if (value == 1) return DesktopColorScheme::preferDark;
  if (value == 2) return DesktopColorScheme::preferLight;
  return std::nullopt;
}

DesktopAppearance::DesktopAppearance(QObject* parent) : QObject(parent) {
  // Registered before the call, since the reply can only be read into the nested map once Qt knows
  // that type.
  qDBusRegisterMetaType<SettingsGroups>();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    // Both signals go out inside the constructor here, so a receiver connected afterwards gets
    // neither and has to look at the ready state.
    finishReading();
    return;
  }
  // The slot in its normalised form: the bus looks it up as written.
  bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
              QStringLiteral("SettingChanged"), this, SLOT(settingChanged(QDBusMessage)));
  // Asked after subscribing, so a change that falls between the two steps is not lost.
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                     QString::fromLatin1(kInterface), QStringLiteral("ReadAll"));
  call << QStringList{QString::fromLatin1(kAppearance), QString::fromLatin1(kGnome), QString::fromLatin1(kKde)};
  // The watcher is a child of this object: if the object goes first, the callback never runs.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kReadingMilliseconds), this);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
    firstReading(finished);
    finished->deleteLater();
  });
}

void DesktopAppearance::firstReading(QDBusPendingCallWatcher* call) {
  const QDBusPendingReply<SettingsGroups> reply = *call;
  // An error, a timeout among them, leaves the members at their initial values, and the reading
  // still ends below.
  if (!reply.isError()) {
    const SettingsGroups groups = reply.value();
    for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
      for (auto setting = group->cbegin(); setting != group->cend(); ++setting) {
        // The result can be ignored because finishReading() announces the change in any case.
        take(group.key(), setting.key(), setting.value());
      }
    }
  }
  finishReading();
}

void DesktopAppearance::finishReading() {
  if (ready_) return;
  ready_ = true;
  // What was read is applied before anyone is told the reading ended.
  Q_EMIT changed();
  Q_EMIT becameReady();
}

void DesktopAppearance::settingChanged(const QDBusMessage& signal) {
  const QList<QVariant> arguments = signal.arguments();
  // The signal carries group, key and value. The value's type is left to take(), which judges it
  // by key.
  if (arguments.size() != 3 || arguments[0].metaType() != QMetaType::fromType<QString>() ||
      arguments[1].metaType() != QMetaType::fromType<QString>()) {
    return;  // not the portal's form: nothing to take
  }
  // take() stands first so that the value is stored even before the reading has ended; only the
  // announcement depends on ready_.
  if (take(arguments[0].toString(), arguments[1].toString(), arguments[2]) && ready_) Q_EMIT changed();
}

bool DesktopAppearance::take(const QString& group, const QString& key, const QVariant& raw) {
  const QVariant value = unwrapped(raw);
  // Compares the published values, not the two animation flags: when GNOME's animations are
  // already off and KDE's factor drops to 0, reduced motion stays true and no change is reported.
  const auto before = std::make_tuple(colorScheme_, reduceMotion_, caretBlinkTimeout_);
  if (group == QLatin1String(kAppearance) && key == QLatin1String("color-scheme")) {
    bool ok = false;
    const unsigned scheme = value.toUInt(&ok);
    // An unreadable scheme clears the earlier one, whereas the animation settings below keep their
    // last value when the new one has the wrong type.
    colorScheme_ = ok ? colorSchemeOf(scheme) : std::nullopt;
  } else if (group == QLatin1String(kGnome) && key == QLatin1String("enable-animations")) {
    if (value.metaType() == QMetaType::fromType<bool>()) gnomeAnimates_ = value.toBool();
  } else if (group == QLatin1String(kGnome) && key == QLatin1String("cursor-blink-timeout")) {
    // An int32 in GNOME's schema; any other kind of value is none.
    const int type = value.typeId();
    const bool whole = type == QMetaType::Int || type == QMetaType::UInt || type == QMetaType::LongLong;
    caretBlinkTimeout_ = whole ? ui::caretBlinkTimeoutOf(value.toLongLong()) : std::nullopt;
  } else if (group == QLatin1String(kKde) && key == QLatin1String("AnimationDurationFactor")) {
    bool ok = false;
    const double factor = value.toDouble(&ok);
    // Only the sign matters: 0.5 still animates, 0 does not.
    if (ok) kdeAnimates_ = factor > 0;
  } else {
    return false;
  }
  // One desktop switching animations off is enough. Each flag is kept separately, so turning one
  // back on does not override the other.
  reduceMotion_ = !gnomeAnimates_ || !kdeAnimates_;
  return before != std::make_tuple(colorScheme_, reduceMotion_, caretBlinkTimeout_);
}

}  // namespace varn::app
