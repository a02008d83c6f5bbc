// The desktop's appearance settings from a desktop portal of the test's own
// on a private session bus (dbus-run-session): the first reading, the
// changes it signals, and a bus without a portal.
#include "app/windows/desktop_appearance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "app/windows/tests/gui_event_loop.h"
#include "app/windows/tests/scripted_portal.h"

namespace desktop_appearance_test {

using namespace varn::app;
using fakes::guiApp;
using fakes::processUntil;
using fakes::ScriptedPortal;
using std::chrono::seconds;

// The appearance reads and follows the portal through the Qt event loop, so the test pumps events
// until a condition holds instead of reading a value straight after its cause.
TEST(DesktopAppearance, ReadsTheDesktopsSchemeAndMotionAndFollowsTheirChanges) {
  guiApp();
  // "font-name" stands among the settings as one the appearance has no use for; a later change to
  // it must go unnoticed.
  ScriptedPortal portal({{"org.freedesktop.appearance", {{"color-scheme", std::uint32_t{1}}}},
                         {"org.gnome.desktop.interface",
                          {{"enable-animations", false}, {"font-name", std::string("x")}, {"cursor-blink-timeout", 3}}}});
  ASSERT_TRUE(portal.start()) << "needs a session bus (run under dbus-run-session)";
  DesktopAppearance desktop;
  int changes = 0;
  QObject::connect(&desktop, &DesktopAppearance::changed, [&] { ++changes; });
  ASSERT_TRUE(processUntil([&] { return desktop.ready(); }));
  EXPECT_EQ(desktop.colorScheme(), DesktopColorScheme::preferDark);
  EXPECT_TRUE(desktop.reduceMotion());
  EXPECT_EQ(desktop.caretBlinkTimeout(), seconds(3));
  // The values of both groups must come from one read; a request for each group or key would count
  // higher.
  EXPECT_EQ(portal.reads(), 1);

  // One signalled change with the whole state expected after it, so a change that disturbs another
  // setting fails as well.
  struct Step {
    const char* group;
    const char* key;
    ScriptedPortal::Value value;
    std::optional<DesktopColorScheme> scheme;
    bool reduceMotion;
    std::optional<varn::support::Duration> caretBlinkTimeout = seconds(3);
  };
  // The steps build on one another. Animations start off, which reduces motion; switching them on
  // ends that, a duration factor of "0" brings it back and "0.5" ends it again. Scheme 2 is light,
  // while 0 and the unknown 7 give no preference.
  const Step steps[] = {
      {"org.freedesktop.appearance", "color-scheme", std::uint32_t{2}, DesktopColorScheme::preferLight, true},
      {"org.gnome.desktop.interface", "enable-animations", true, DesktopColorScheme::preferLight, false},
      {"org.freedesktop.appearance", "color-scheme", std::uint32_t{0}, std::nullopt, false},
      {"org.kde.kdeglobals.KDE", "AnimationDurationFactor", std::string("0"), std::nullopt, true},
      {"org.kde.kdeglobals.KDE", "AnimationDurationFactor", std::string("0.5"), std::nullopt, false},
      {"org.freedesktop.appearance", "color-scheme", std::uint32_t{7}, std::nullopt, false},
      {"org.gnome.desktop.interface", "cursor-blink-timeout", 25, std::nullopt, false, seconds(25)},
      // Not of the setting's form: the desktop gives none.
      {"org.gnome.desktop.interface", "cursor-blink-timeout", 0, std::nullopt, false, std::nullopt},
      {"org.gnome.desktop.interface", "cursor-blink-timeout", 5, std::nullopt, false, seconds(5)},
      {"org.gnome.desktop.interface", "cursor-blink-timeout", std::string("7"), std::nullopt, false, std::nullopt},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.group) + " " + step.key);
    portal.change(step.group, step.key, step.value);
    EXPECT_TRUE(processUntil([&] {
      return desktop.colorScheme() == step.scheme && desktop.reduceMotion() == step.reduceMotion &&
             desktop.caretBlinkTimeout() == step.caretBlinkTimeout;
    }));
  }
  // A setting it does not read changes nothing.
  const int before = changes;
  // That nothing happens cannot be waited for, so a change that does count is sent behind the
  // ignored one. Once dark is seen the first has gone by, and the counter must have grown by
  // exactly one.
  portal.change("org.gnome.desktop.interface", "font-name", std::string("y"));
  portal.change("org.freedesktop.appearance", "color-scheme", std::uint32_t{1});
  ASSERT_TRUE(processUntil([&] { return desktop.colorScheme() == DesktopColorScheme::preferDark; }));
  EXPECT_EQ(changes, before + 1);
}

// No portal on the bus (or no bus): ready at once, no preference, animated.
TEST(DesktopAppearance, WithoutAPortalThereIsNoPreference) {
  guiApp();
  ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "needs a session bus (run under dbus-run-session)";
  DesktopAppearance desktop;
  bool becameReady = false;
  // Connected after the constructor has returned, so the signal has to come later, from the event
  // loop; one sent during construction would be missed here.
  QObject::connect(&desktop, &DesktopAppearance::becameReady, [&] { becameReady = true; });
  ASSERT_TRUE(processUntil([&] { return desktop.ready(); }));
  EXPECT_TRUE(becameReady);
  EXPECT_EQ(desktop.colorScheme(), std::nullopt);
  EXPECT_FALSE(desktop.reduceMotion());
}

}  // namespace desktop_appearance_test
