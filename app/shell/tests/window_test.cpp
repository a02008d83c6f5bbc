// The real varn-kiv with its window on the test's own X server, inside a
// private session bus where the test may serve a desktop portal
// (scripts/with-desktop): the stored theme and language in effect from the
// first frame, System following the desktop's colour scheme and its changes,
// the desktop's animations setting keeping the glow still, and a language
// or a theme chosen in the window with the pointer taking effect at once
// (the test clicks where the controls are drawn). The screen is
// grabbed as the X server shows it, kept as PNGs in the build folder
// (VARN_RENDER_DIR). Waits are bounded by wall time and only catch hangs.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tests/program_process.h"
#include "app/shell/tests/scripted_secret_service.h"
#include "app/shell/tests/scripted_status_notifier.h"
#include "app/windows/tests/gui_event_loop.h"
#include "app/windows/tests/scripted_portal.h"

namespace window_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace varn::app::program_process;
using varn::app::fakes::ScriptedPortal;
using varn::app::fakes::ScriptedSecretService;
using varn::app::fakes::ScriptedStatusNotifierHost;

QImage grabScreen() {
  varn::app::fakes::guiApp();
  return QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

// The window: where the screen differs from its empty root (which the X
// server fills with one pattern, read at the far corner).
QRect windowArea(const QImage& screen) {
  const QRgb root = screen.pixel(screen.width() - 1, screen.height() - 1);
  int left = screen.width(), top = screen.height(), right = -1, bottom = -1;
  for (int y = 0; y < screen.height(); y += 2) {
    for (int x = 0; x < screen.width(); x += 2) {
      if (screen.pixel(x, y) == root || screen.pixel(x + 1 < screen.width() ? x + 1 : x, y) == root) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Mean lightness of an area, 0 black to 1 white.
double lightness(const QImage& image, const QRect& area) {
  double sum = 0;
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); y += 3) {
    for (int x = area.left(); x <= area.right(); x += 3) {
      sum += QColor(image.pixel(x, y)).lightnessF();
      ++count;
    }
  }
  return count ? sum / count : 0;
}

void keep(const QImage& image, const std::string& name) {
  if (const char* dir = std::getenv("VARN_RENDER_DIR")) {
    QDir().mkpath(dir);
    image.save(QString::fromUtf8(dir) + "/" + QString::fromStdString(name) + ".png");
  }
}

// The user's stored choices, as the program keeps them in its user defaults.
void storeChoices(const TempHome& home, const std::string& theme, const std::string& language) {
  const fs::path folder = home.path / "config" / "VarnTolm";
  fs::create_directories(folder);
  std::ofstream(folder / "defaults.plist")
      << R"(<?xml version="1.0" encoding="UTF-8"?>)"
      << R"(<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">)"
      << "<plist version=\"1.0\"><dict><key>varntolm.theme</key><string>" << theme
      << "</string><key>varntolm.language</key><string>" << language << "</string></dict></plist>";
}

// The pointer of the test's X server, as a user's: synthetic presses and
// releases sent to the companion's window (the largest one shown), at points
// of the screen.
class Pointer {
 public:
  Pointer() : connection_(xcb_connect(nullptr, nullptr)) {}
  ~Pointer() { xcb_disconnect(connection_); }
  bool click(QPoint at) { return act(at, true); }
  // Moves without a press (off a control, so that no tooltip stays).
  bool moveTo(QPoint at) { return act(at, false); }

 private:
  bool act(QPoint at, bool press) {
    const std::optional<xcb_window_t> window = shownWindow();
    if (!window) return false;
    xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, root(), *window, 0, 0), nullptr);
    if (!origin) return false;
    const QPoint local(at.x() + origin->dst_x, at.y() + origin->dst_y);
    std::free(origin);
    send(*window, XCB_MOTION_NOTIFY, at, local, 0);
    if (press) {
      send(*window, XCB_BUTTON_PRESS, at, local, 1);
      send(*window, XCB_BUTTON_RELEASE, at, local, 1);
    }
    xcb_flush(connection_);
    return true;
  }

  xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root; }

  std::optional<xcb_window_t> shownWindow() {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root()), nullptr);
    if (!tree) return std::nullopt;
    std::optional<xcb_window_t> largest;
    int largestArea = 0;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
          connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
      xcb_get_geometry_reply_t* geometry =
          xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, children[i]), nullptr);
      if (attributes && geometry && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
          geometry->width * geometry->height > largestArea) {
        largestArea = geometry->width * geometry->height;
        largest = children[i];
      }
      std::free(attributes);
      std::free(geometry);
    }
    std::free(tree);
    return largest;
  }

  void send(xcb_window_t window, std::uint8_t type, QPoint onScreen, QPoint inWindow, std::uint8_t button) {
    xcb_button_press_event_t event{};  // a motion event has the same layout
    event.response_type = type;
    event.detail = type == XCB_MOTION_NOTIFY ? 0 : button;
    event.time = XCB_CURRENT_TIME;
    event.root = root();
    event.event = window;
    event.child = XCB_NONE;
    event.root_x = static_cast<std::int16_t>(onScreen.x());
    event.root_y = static_cast<std::int16_t>(onScreen.y());
    event.event_x = static_cast<std::int16_t>(inWindow.x());
    event.event_y = static_cast<std::int16_t>(inWindow.y());
    event.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
    event.same_screen = 1;
    // No event mask: the event goes to the client that made the window.
    xcb_send_event(connection_, 0, window, 0, reinterpret_cast<const char*>(&event));
  }

  xcb_connection_t* connection_;
};

// The program with its window, on this bus (or none).
struct ShownCompanion {
  TempHome home;
  fs::path instance = home.path / "instance";
  Child child;

  // `program` and `bundle`: the build's unless given (an installed copy
  // finds its own bundle).
  void start(bool withBus, const std::string& program = VARN_KIV_PROGRAM,
             const std::string& bundle = VARN_UI_BUNDLE_PATH) {
    std::vector<std::string> environment;
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    environment.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") +
                          (withBus && bus ? bus : "unix:path=/nonexistent/bus"));
    if (bundle.empty()) environment.push_back("XDG_DATA_DIRS=" + (home.path / "no-share").string());
    child = varn::app::program_process::start(program, bundle, home, {"--kiv-instance-directory", instance.string()},
                                              "xcb", environment);
    ASSERT_GE(child.pid, 0);
    ASSERT_TRUE(waitUntil([&] { return logText(instance / "Logs").find("\"companionReady\"") != std::string::npos; },
                          120s));
  }
  // The screen once the window is drawn and has kept still for a moment
  // (the panes come a little after the window: what is kept to look at
  // waits a little longer).
  QImage settledScreen() {
    std::this_thread::sleep_for(2s);
    QImage last;
    waitUntil(
        [&] {
          QImage now = grabScreen();
          const bool drawn = !windowArea(now).isEmpty();
          const bool still = drawn && now == last;
          last = std::move(now);
          return still;
        },
        60s);
    return last;
  }
  ~ShownCompanion() {
    if (child.pid < 0) return;
    ::kill(child.pid, SIGTERM);
    EXPECT_EQ(wait(child, 30s), 0);
    const std::string err = readAll(child.stderrFd);
    EXPECT_EQ(err.find("qrc:/"), std::string::npos) << err;
    // No QML warning without a file either (an empty URL loaded on a rebuild).
    EXPECT_EQ(err.find("<Unknown File>"), std::string::npos) << err;
    EXPECT_EQ(err.find("ERROR: AddressSanitizer"), std::string::npos) << err;
  }
};

// The stored theme draws the window from its first frame, after a restart as
// after the choice (Light and Dark whatever the desktop says; System without
// a desktop preference is light); the stored language labels it.
TEST(VarnKivWindow, TheStoredThemeAndLanguageApplyAtLaunch) {
  struct Case {
    const char* theme;
    const char* language;
    bool dark;
  };
  const Case cases[] = {{"dark", "ja", true}, {"light", "en", false}, {"system", "zh-Hans", false}};
  // A desktop that prefers dark: Light and Dark are the user's all the same.
  ScriptedPortal portal({{"org.freedesktop.appearance", {{"color-scheme", std::uint32_t{1}}}}});
  ASSERT_TRUE(portal.start()) << "needs a session bus (run under scripts/with-desktop)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theme);
    ShownCompanion companion;
    storeChoices(companion.home, c.theme, c.language);
    // System without a desktop to ask: no session bus at all.
    companion.start(std::string(c.theme) != "system");
    const QImage screen = companion.settledScreen();
    const QRect window = windowArea(screen);
    ASSERT_FALSE(window.isEmpty());
    keep(screen.copy(window), std::string("launch_") + c.theme + "_" + c.language);
    EXPECT_EQ(lightness(screen, window) < 0.4, c.dark) << lightness(screen, window);
  }
}

// With System the window takes the desktop's colour scheme, and a change of
// it at once.
TEST(VarnKivWindow, SystemFollowsTheDesktopsColourScheme) {
  ScriptedPortal portal({{"org.freedesktop.appearance", {{"color-scheme", std::uint32_t{1}}}}});
  ASSERT_TRUE(portal.start()) << "needs a session bus (run under scripts/with-desktop)";
  ShownCompanion companion;
  storeChoices(companion.home, "system", "en");
  companion.start(true);
  QImage screen = companion.settledScreen();
  QRect window = windowArea(screen);
  ASSERT_FALSE(window.isEmpty());
  keep(screen.copy(window), "system_desktop_dark");
  EXPECT_LT(lightness(screen, window), 0.4);

  portal.change("org.freedesktop.appearance", "color-scheme", std::uint32_t{2});
  EXPECT_TRUE(waitUntil([&] { return lightness(grabScreen(), window) > 0.6; }, 60s));
  screen = companion.settledScreen();
  keep(screen.copy(windowArea(screen)), "system_desktop_light");
}

// The desktop's animations setting: off, the glow stays at rest; on, it
// glides (within a few of its steps).
TEST(VarnKivWindow, TheDesktopsAnimationsSettingDecidesWhetherTheGlowMoves) {
  for (const bool animates : {false, true}) {
    SCOPED_TRACE(animates ? "animations on" : "animations off");
    ScriptedPortal portal({{"org.gnome.desktop.interface", {{"enable-animations", animates}}}});
    ASSERT_TRUE(portal.start()) << "needs a session bus (run under scripts/with-desktop)";
    ShownCompanion companion;
    companion.start(true);
    const QImage first = companion.settledScreen();
    const QRect window = windowArea(first);
    ASSERT_FALSE(window.isEmpty());
    // Where only the glow shows: the sidebar below its rows, and the strip
    // of the pane below its two cards.
    const auto glowOnly = [window](const QImage& screen) {
      return std::make_pair(screen.copy(window.left() + 4, window.top() + 200, 180, window.height() - 220),
                            screen.copy(window.left() + 220, window.bottom() - 18, window.width() - 240, 14));
    };
    if (animates) {
      EXPECT_TRUE(waitUntil([&] { return glowOnly(grabScreen()) != glowOnly(first); }, 60s));
    } else {
      std::this_thread::sleep_for(3s);  // three steps of a glide, were there one
      EXPECT_TRUE(glowOnly(grabScreen()) == glowOnly(first));
    }
  }
}

// A setting as the instance's preferences hold it (the text of the string
// after its key); empty when it has none.
std::string storedSetting(const fs::path& instance, const std::string& key) {
  std::ifstream in(instance / "preferences.plist");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t at = text.find("<key>" + key + "</key>");
  if (at == std::string::npos) return {};
  const std::size_t open = text.find("<string>", at);
  const std::size_t close = text.find("</string>", open);
  if (open == std::string::npos || close == std::string::npos) return {};
  return text.substr(open + 8, close - open - 8);
}

// The companion started light and in English, its advanced pane opened with
// the pointer; where its window is on the screen (empty when it did not show).
QRect showAdvancedPane(ShownCompanion& companion, Pointer& pointer) {
  storeChoices(companion.home, "light", "en");
  companion.start(true);
  const QRect window = windowArea(companion.settledScreen());
  if (!window.isEmpty()) {
    EXPECT_TRUE(pointer.click(window.topLeft() + QPoint(60, 113)));  // the sidebar's third row
  }
  return window;
}

// A language chosen in the window's settings relabels every text on screen
// at once, as the same window started in that language shows it.
TEST(VarnKivWindow, ALanguageChosenInTheWindowRelabelsItAtOnce) {
  ScriptedPortal portal({{"org.gnome.desktop.interface", {{"enable-animations", false}}}});
  ASSERT_TRUE(portal.start()) << "needs a session bus (run under scripts/with-desktop)";
  ShownCompanion companion;
  storeChoices(companion.home, "light", "en");
  companion.start(true);
  const QImage first = companion.settledScreen();
  const QRect window = windowArea(first);
  ASSERT_FALSE(window.isEmpty());
  Pointer pointer;
  ASSERT_TRUE(pointer.click(window.topLeft() + QPoint(60, 113)));  // the sidebar's third row
  QImage screen = companion.settledScreen();
  keep(screen.copy(window), "language_advanced");
  ASSERT_TRUE(pointer.click(window.topLeft() + QPoint(785, 66)));  // the language's choice
  screen = companion.settledScreen();
  keep(screen.copy(window), "language_open");
  ASSERT_TRUE(pointer.click(window.topLeft() + QPoint(760, 181)));  // its fifth entry, 日本語
  ASSERT_TRUE(pointer.moveTo(window.topLeft() + QPoint(100, 500)));  // below the sidebar's rows
  const QImage chosen = companion.settledScreen().copy(window);
  keep(chosen, "language_chosen_ja");

  ShownCompanion started;
  storeChoices(started.home, "light", "ja");
  started.start(true);
  started.settledScreen();
  const ControlAnswer opened = controlRequest(started.instance / "connector.sock",
                                              {{"v", 1}, {"action", "openWindow"}, {"window", "advanced"}});
  EXPECT_EQ(opened.response["ok"], true) << opened.response.dump();
  const QImage reference = started.settledScreen().copy(window);
  keep(reference, "language_started_ja");
  int differing = 0;
  for (int y = 0; y < chosen.height(); ++y) {
    for (int x = 0; x < chosen.width(); ++x) differing += chosen.pixel(x, y) != reference.pixel(x, y);
  }
  EXPECT_EQ(differing, 0);
}

// A theme chosen in the window's settings draws the window at once, and is
// kept for the next launch.
TEST(VarnKivWindow, AThemeChosenInTheWindowAppliesAtOnce) {
  ScriptedPortal portal({{"org.gnome.desktop.interface", {{"enable-animations", false}}}});
  ASSERT_TRUE(portal.start()) << "needs a session bus (run under scripts/with-desktop)";
  ShownCompanion companion;
  Pointer pointer;
  const QRect window = showAdvancedPane(companion, pointer);
  ASSERT_FALSE(window.isEmpty());
  companion.settledScreen();
  ASSERT_TRUE(pointer.click(window.topLeft() + QPoint(785, 109)));  // the theme's choice
  QImage screen = companion.settledScreen();
  keep(screen.copy(window), "theme_open");
  EXPECT_GT(lightness(screen, window), 0.6);
  ASSERT_TRUE(pointer.click(window.topLeft() + QPoint(760, 162)));  // its third entry, Dark
  ASSERT_TRUE(pointer.moveTo(window.topLeft() + QPoint(100, 500)));
  screen = companion.settledScreen();
  keep(screen.copy(window), "theme_chosen_dark");
  EXPECT_LT(lightness(screen, window), 0.4) << lightness(screen, window);
  std::ifstream stored(companion.home.path / "config" / "VarnTolm" / "defaults.plist");
  const std::string defaults((std::istreambuf_iterator<char>(stored)), std::istreambuf_iterator<char>());
  EXPECT_NE(defaults.find("<string>dark</string>"), std::string::npos) << defaults;
}

// Two grabs of the same window that differ in how many pixels.
int differingPixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return a.width() * a.height();
  int differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) differing += a.pixel(x, y) != b.pixel(x, y);
  }
  return differing;
}

// A second launch asks the running companion to show its window: the window
// comes forward on its main pane (the pairing pane, here from the advanced
// one), and the second launch says so and leaves.
TEST(VarnKivWindow, ASecondLaunchBringsTheRunningWindowForward) {
  ScriptedPortal portal({{"org.gnome.desktop.interface", {{"enable-animations", false}}}});
  ASSERT_TRUE(portal.start()) << "needs a session bus (run under scripts/with-desktop)";
  ShownCompanion companion;
  storeChoices(companion.home, "light", "en");
  companion.start(true);
  const fs::path socket = companion.instance / "connector.sock";
  EXPECT_EQ(controlRequest(socket, {{"v", 1}, {"action", "openWindow"}, {"window", "advanced"}}).response["ok"], true);
  const QImage advanced = companion.settledScreen();
  const QRect window = windowArea(advanced);
  ASSERT_FALSE(window.isEmpty());

  Child second = varn::app::program_process::start(VARN_KIV_PROGRAM, VARN_UI_BUNDLE_PATH, companion.home,
                                                   {"--kiv-instance-directory", companion.instance.string()}, "xcb");
  ASSERT_GE(second.pid, 0);
  const std::string said = readAll(second.stderrFd);
  EXPECT_EQ(wait(second, 120s), 0);
  EXPECT_EQ(said, "Varn Kiv is already running; its window is now in front.\n");
  const QImage shown = companion.settledScreen().copy(window);
  keep(shown, "second_launch");

  EXPECT_EQ(controlRequest(socket, {{"v", 1}, {"action", "openWindow"}, {"window", "pairing"}}).response["ok"], true);
  const QImage pairing = companion.settledScreen().copy(window);
  EXPECT_GT(differingPixels(advanced.copy(window), shown), 0);
  EXPECT_EQ(differingPixels(pairing, shown), 0);
}

// Keeping the computer awake where no logind answers (no system bus here):
// the window's toast says it cannot be done.
TEST(VarnKivWindow, KeepingTheComputerAwakeWithoutLogindSaysSoInAToast) {
  if (fs::exists("/run/dbus/system_bus_socket")) GTEST_SKIP() << "a system bus is here: logind may answer";
  ScriptedPortal portal({{"org.gnome.desktop.interface", {{"enable-animations", false}}}});
  ASSERT_TRUE(portal.start()) << "needs a session bus (run under scripts/with-desktop)";
  ShownCompanion companion;
  Pointer pointer;
  const QRect window = showAdvancedPane(companion, pointer);
  ASSERT_FALSE(window.isEmpty());
  const QImage before = companion.settledScreen().copy(window);
  ASSERT_TRUE(pointer.click(window.topLeft() + QPoint(826, 237)));  // the keep-awake switch
  ASSERT_TRUE(pointer.moveTo(window.topLeft() + QPoint(100, 500)));
  // The toast comes in at the top, in the middle, where nothing else changes.
  const QRect top(window.left() + 300, window.top(), 300, 70);
  EXPECT_TRUE(waitUntil([&] { return grabScreen().copy(top) != before.copy(top.translated(-window.topLeft())); }, 60s));
  keep(grabScreen().copy(window), "keep_awake_unavailable");
  EXPECT_TRUE(waitUntil(
      [&] { return logText(companion.instance / "Logs").find("\"keepAwakeUnavailable\"") != std::string::npos; }, 60s));
  // Found out before it was stored: the setting is stored off, so no
  // refusal comes back at the next start.
  EXPECT_EQ(storedSetting(companion.instance, "VarnTolmMac.preventIdleSystemSleep"), "0");
  // The switch shows off; another click asks again and stores nothing but off.
  const auto refusals = [&] {
    const std::string logs = logText(companion.instance / "Logs");
    int count = 0;
    for (std::size_t at = logs.find("\"keepAwakeUnavailable\""); at != std::string::npos;
         at = logs.find("\"keepAwakeUnavailable\"", at + 1)) {
      ++count;
    }
    return count;
  };
  ASSERT_TRUE(pointer.click(window.topLeft() + QPoint(826, 237)));
  ASSERT_TRUE(pointer.moveTo(window.topLeft() + QPoint(100, 500)));
  EXPECT_TRUE(waitUntil([&] { return refusals() >= 2; }, 60s));
  EXPECT_EQ(storedSetting(companion.instance, "VarnTolmMac.preventIdleSystemSleep"), "0");
}

// The build's program (this test's) reads the installed program's open-at-
// login entry at the same place: it shows it on, says whose it is, and a
// click on its switch removes nothing.
TEST(VarnKivWindow, TheBuildsProgramShowsTheInstalledProgramsLoginEntryAndLeavesIt) {
  ScriptedPortal portal({{"org.gnome.desktop.interface", {{"enable-animations", false}}}});
  ASSERT_TRUE(portal.start()) << "needs a session bus (run under scripts/with-desktop)";
  ShownCompanion companion;
  const fs::path entry = companion.home.path / "config" / "autostart" / "varn-kiv.desktop";
  fs::create_directories(entry.parent_path());
  const std::string installed =
      "[Desktop Entry]\nType=Application\nName=Varn Kiv\nIcon=varn-kiv\nExec=\"/usr/local/bin/varn-kiv\"\n"
      "X-GNOME-Autostart-enabled=true\n";
  std::ofstream(entry) << installed;
  Pointer pointer;
  const QRect window = showAdvancedPane(companion, pointer);
  ASSERT_FALSE(window.isEmpty());
  const QImage before = companion.settledScreen().copy(window);
  keep(before, "login_entry_of_the_installed_program");
  ASSERT_TRUE(pointer.click(window.topLeft() + QPoint(826, 194)));  // the open-at-login switch
  // Then the theme's choice, whose list opens once the click before it was handled.
  ASSERT_TRUE(pointer.click(window.topLeft() + QPoint(785, 109)));
  ASSERT_TRUE(waitUntil([&] { return grabScreen().copy(window) != before; }, 60s));
  companion.settledScreen();
  std::ifstream in(entry);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), installed);
}

// Installed into a prefix of its own, the program draws its window as the
// build's does: every text resolved and every glyph drawn from the bundle it
// finds beside itself.
TEST(VarnKivWindow, TheInstalledProgramDrawsItsWindowAsTheBuildsDoes) {
  ScriptedPortal portal({{"org.gnome.desktop.interface", {{"enable-animations", false}}}});
  ASSERT_TRUE(portal.start()) << "needs a session bus (run under scripts/with-desktop)";
  TempHome prefix;
  const CommandResult installed = runCommand({VARN_CMAKE, "--install", VARN_BUILD_DIR, "--prefix", prefix.path.string()});
  ASSERT_EQ(installed.status, 0) << installed.output;
  QImage drawn[2];
  for (const bool fromInstall : {false, true}) {
    SCOPED_TRACE(fromInstall ? "installed" : "build");
    ShownCompanion companion;
    storeChoices(companion.home, "light", "en");
    if (fromInstall) {
      companion.start(true, (prefix.path / "bin" / "varn-kiv").string(), "");
    } else {
      companion.start(true);
    }
    const QImage screen = companion.settledScreen();
    drawn[fromInstall] = screen.copy(windowArea(screen));
    keep(drawn[fromInstall], fromInstall ? "installed_window" : "build_window");
  }
  EXPECT_EQ(differingPixels(drawn[0], drawn[1]), 0);
}

// The program keeping its secrets in the keyring (no instance directory),
// the Secret Service of this bus; its logs in the home's state folder.
struct KeyringCompanion {
  TempHome home;
  fs::path logs = home.path / "state" / "VarnTolm";
  fs::path socket = home.path / "data" / "VarnTolm" / "connector.sock";
  Child child;

  void start(const char* platform) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(bus);
    child = varn::app::program_process::start(VARN_KIV_PROGRAM, VARN_UI_BUNDLE_PATH, home, {}, platform,
                                              {std::string("DBUS_SESSION_BUS_ADDRESS=") + bus});
    ASSERT_GE(child.pid, 0);
  }
  bool logged(const std::string& code) const { return logText(logs).find("\"" + code + "\"") != std::string::npos; }
  // How many times `text` stands in its logs.
  int loggedTimes(const std::string& text) const {
    const std::string all = logText(logs);
    int count = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }
  ControlAnswer ask(const std::string& action) const { return controlRequest(socket, {{"v", 1}, {"action", action}}); }
  // SIGTERM ends it within `bound`, cleanly (its control socket gone, also
  // when the start still waits for the keyring), with no QML warning.
  void terminate(std::chrono::milliseconds bound) {
    ::kill(child.pid, SIGTERM);
    EXPECT_EQ(wait(child, bound), 0);
    EXPECT_FALSE(fs::exists(socket));
    const std::string err = readAll(child.stderrFd);
    EXPECT_EQ(err.find("qrc:/"), std::string::npos) << err;
    EXPECT_EQ(err.find("ERROR: AddressSanitizer"), std::string::npos) << err;
    child.pid = -1;
  }
  ~KeyringCompanion() {
    if (child.pid >= 0) terminate(30s);
  }
};

// A keyring that keeps its answer holds the start, not the window: while the
// push key's read waits for it, the window keeps drawing its placeholder
// (the spinner turns: the screen changes), which says it waits for the
// keyring. SIGTERM ends the program at once although a keyring call never
// came back; a keyring that answers at last lets the start go on.
TEST(VarnKivWindow, AKeyringThatKeepsItsAnswerLeavesTheWindowDrawingAndTheProgramQuittable) {
  for (const bool answers : {false, true}) {
    SCOPED_TRACE(answers ? "the keyring answers at last" : "the keyring never answers");
    ScriptedSecretService keyring(true);
    ASSERT_TRUE(keyring.start()) << "needs a session bus (run under scripts/with-desktop)";
    KeyringCompanion companion;
    companion.start("xcb");
    ASSERT_TRUE(waitUntil([&] { return companion.logged("assemblyWaitsForKeyring") && keyring.heldSearches() > 0; },
                          120s));
    QRect window;
    ASSERT_TRUE(waitUntil([&] { return !(window = windowArea(grabScreen())).isEmpty(); }, 60s));
    // The placeholder's line under the spinner (what it says, in its QML
    // test): ink where only the light backdrop is otherwise.
    const auto lineUnderSpinner = [](const QImage& shown) {
      const QPoint centre = shown.rect().center();
      int ink = 0;
      for (int y = centre.y() + 40; y < centre.y() + 80; ++y) {
        for (int x = centre.x() - 120; x < centre.x() + 120; ++x) ink += QColor(shown.pixel(x, y)).lightnessF() < 0.6;
      }
      return ink > 50;
    };
    EXPECT_TRUE(waitUntil([&] { return lineUnderSpinner(grabScreen().copy(window)); }, 60s));
    // A second launch meanwhile brings that window forward and says so.
    Child second = varn::app::program_process::start(VARN_KIV_PROGRAM, VARN_UI_BUNDLE_PATH, companion.home, {}, "xcb",
                                                     {std::string("DBUS_SESSION_BUS_ADDRESS=") + std::getenv("DBUS_SESSION_BUS_ADDRESS")});
    ASSERT_GE(second.pid, 0);
    const std::string said = readAll(second.stderrFd);
    EXPECT_EQ(wait(second, 120s), 0);
    EXPECT_EQ(said, "Varn Kiv is already running; its window is now in front.\n");
    const QImage first = grabScreen().copy(window);
    keep(first, "waiting_for_keyring");
    EXPECT_TRUE(waitUntil([&] { return grabScreen().copy(window) != first; }, 60s));
    EXPECT_GT(keyring.heldSearches(), 0);
    // The start waits for the keyring until its deadline at most.
    EXPECT_TRUE(!companion.logged("companionReady") || companion.logged("keyringDeadlinePassed"));
    if (answers) {
      keyring.release();
      EXPECT_TRUE(waitUntil([&] { return companion.logged("companionReady"); }, 120s));
      companion.terminate(30s);
    } else {
      // Ten times what a quit takes under the sanitizers, and more.
      companion.terminate(5s);
    }
  }
}

// Without a keyring, storing a secret makes one, which asks the user for a
// password. Turned down, it is the answer for this run: the listener's
// identity, the push key and the listener's next start all go without the
// keyring, and the prompt came once. The listener's failure is the
// keyring's, which the pairing pane and "doctor" name as no keyring, making
// one turned down. A request to pair asks once more.
TEST(VarnKivWindow, AKeyringPromptTurnedDownIsAskedOnce) {
  ScriptedSecretService keyring(false);
  ASSERT_TRUE(keyring.start()) << "needs a session bus (run under scripts/with-desktop)";
  KeyringCompanion companion;
  companion.start("offscreen");
  const auto keyringFailures = [&] {
    return companion.loggedTimes(R"("message":"pairingListenerFailed","fields":{"code":"keychain.-25307")");
  };
  // The listener starts at launch and again once the model has started.
  ASSERT_TRUE(waitUntil([&] { return companion.logged("companionReady") && keyringFailures() >= 2; }, 120s))
      << keyring.prompts() << " prompts\n" << logText(companion.logs);
  EXPECT_EQ(keyring.prompts(), 1);
  EXPECT_EQ(keyring.collectionsMade(), 1);
  EXPECT_GT(keyring.searches(), 2);
  EXPECT_EQ(keyring.sessions(), 1);  // the service opened once for the run
  const ControlAnswer doctor = companion.ask("doctor");
  ASSERT_TRUE(doctor.answered);
  EXPECT_EQ(doctor.payload["listener"]["lastFailure"], "keychain.-25307") << doctor.payload.dump();
  EXPECT_EQ(doctor.payload["listener"]["lastFailureMessage"],
            "There is no keyring to keep the pairing identity in, and making one was turned down. Press ↻ (New code) "
            "to be asked again.");
  const ControlAnswer pair = companion.ask("pair");
  ASSERT_TRUE(pair.answered);
  EXPECT_EQ(pair.response["code"], "pairingUnavailable") << pair.response.dump();
  EXPECT_TRUE(waitUntil([&] { return keyring.prompts() == 2; }, 120s)) << keyring.prompts();
  companion.terminate(30s);
}

// A keyring service that refuses every call is asked once for the run: the
// companion starts without it, says that it refused (not that there is
// none), and a poll round asks it nothing; a request to pair asks again.
TEST(VarnKivWindow, AKeyringThatRefusesIsAskedOnceAndSaidToRefuse) {
  ScriptedSecretService keyring(ScriptedSecretService::Script{.refuses = true});
  ASSERT_TRUE(keyring.start()) << "needs a session bus (run under scripts/with-desktop)";
  KeyringCompanion companion;
  companion.start("offscreen");
  ControlAnswer doctor;
  ASSERT_TRUE(waitUntil(
      [&] {
        doctor = companion.ask("doctor");
        return companion.logged("companionReady") && doctor.payload["listener"].contains("lastFailure");
      },
      120s))
      << logText(companion.logs);
  EXPECT_EQ(doctor.payload["listener"]["lastFailure"], "keychain.-25293") << doctor.payload.dump();
  EXPECT_EQ(doctor.payload["listener"]["lastFailureMessage"],
            "The keyring service (the Secret Service) refused to keep the pairing identity. Check what it allows "
            "this program, then press ↻ (New code) to ask it again.");
  const int calls = keyring.calls();
  EXPECT_LE(calls, 4);  // the service opened once: its properties and a session, refused
  std::this_thread::sleep_for(6s);  // a poll round: it reads the stores
  EXPECT_EQ(keyring.calls(), calls);
  const ControlAnswer pair = companion.ask("pair");
  ASSERT_TRUE(pair.answered);
  EXPECT_EQ(pair.response["code"], "pairingUnavailable") << pair.response.dump();
  EXPECT_TRUE(waitUntil([&] { return keyring.calls() > calls; }, 120s));
  companion.terminate(30s);
}

// "status" and "doctor" answer at this moment, whatever the keyring does
// (the request's own wait only catches a hang).
void expectControlAnswers(const KeyringCompanion& companion, const char* moment) {
  SCOPED_TRACE(moment);
  const ControlAnswer status = companion.ask("status");
  EXPECT_TRUE(status.answered);
  const ControlAnswer doctor = companion.ask("doctor");
  EXPECT_TRUE(doctor.answered);
  EXPECT_TRUE(!doctor.answered || doctor.response["ok"] == true) << doctor.response.dump();
}

// The keyring service leaves the bus while the start's read waits for it
// (its program ended, the session's keyring restarted): the read ends as
// one the keyring did not answer, the start goes on without it, "doctor"
// says so and what to do, and the program quits cleanly. (Not asked again
// here: the private bus would start the real keyring in its place.)
TEST(VarnKivWindow, AKeyringThatGoesAwayDuringARead) {
  auto keyring = std::make_unique<ScriptedSecretService>(true);
  ASSERT_TRUE(keyring->start()) << "needs a session bus (run under scripts/with-desktop)";
  KeyringCompanion companion;
  companion.start("offscreen");
  ASSERT_TRUE(waitUntil([&] { return companion.logged("assemblyWaitsForKeyring") && keyring->heldSearches() > 0; },
                        120s));
  expectControlAnswers(companion, "the read held");
  keyring.reset();
  ASSERT_TRUE(waitUntil([&] { return companion.logged("companionReady"); }, 120s)) << logText(companion.logs);
  ControlAnswer doctor;
  ASSERT_TRUE(waitUntil(
      [&] {
        doctor = companion.ask("doctor");
        return doctor.payload["listener"].contains("lastFailure");
      },
      120s))
      << doctor.payload.dump();
  EXPECT_EQ(doctor.payload["listener"]["lastFailure"], "keychain.-26290") << doctor.payload.dump();
  EXPECT_EQ(doctor.payload["listener"]["lastFailureMessage"],
            "The keyring did not answer, so Varn Kiv went on without it. Check that the keyring runs, then press ↻ "
            "(New code) to ask it again.");
  expectControlAnswers(companion, "the keyring gone");
  companion.terminate(30s);
}

// ↻ (New code) while the keyring takes its time: the read waits on its own
// thread, never the window's. The pane turns its spinner (the window keeps
// drawing), a click on the sidebar is taken meanwhile and shows another
// pane, and the answer that comes once the pairing pane is gone changes
// nothing there and harms nothing: the program quits cleanly.
TEST(VarnKivWindow, ARefreshWhileTheKeyringIsSlowLeavesTheWindowAnswering) {
  ScriptedSecretService keyring(false);
  ASSERT_TRUE(keyring.start()) << "needs a session bus (run under scripts/with-desktop)";
  KeyringCompanion companion;
  companion.start("xcb");
  // The start asked the keyring, whose prompt to make one was turned down.
  ASSERT_TRUE(waitUntil(
      [&] { return companion.logged("companionReady") && companion.ask("doctor").payload["listener"].contains("lastFailure"); },
      120s))
      << logText(companion.logs);
  // The pane has drawn why it has no code, and keeps still: its ↻ is there to press.
  QRect window;
  QImage last;
  ASSERT_TRUE(waitUntil(
      [&] {
        QImage now = grabScreen();
        window = windowArea(now);
        const bool still = !window.isEmpty() && now == last;
        last = std::move(now);
        if (!still) std::this_thread::sleep_for(500ms);
        return still;
      },
      60s));
  keyring.hold();
  const int held = keyring.heldSearches();
  Pointer pointer;
  ASSERT_TRUE(pointer.click(window.topLeft() + QPoint(513, 52)));  // the pairing pane's ↻
  ASSERT_TRUE(pointer.moveTo(window.topLeft() + QPoint(100, 500)));
  ASSERT_TRUE(waitUntil([&] { return keyring.heldSearches() > held; }, 60s));
  const QRect codeArea(window.left() + 240, window.top() + 80, 286, 418);
  const QImage reading = grabScreen().copy(codeArea);
  keep(grabScreen().copy(window), "refresh_waiting_for_keyring");
  EXPECT_TRUE(waitUntil([&] { return grabScreen().copy(codeArea) != reading; }, 60s));  // the spinner turns
  const QImage beforeDevices = grabScreen().copy(window);
  ASSERT_TRUE(pointer.click(window.topLeft() + QPoint(60, 87)));  // the sidebar's Devices
  ASSERT_TRUE(pointer.moveTo(window.topLeft() + QPoint(100, 500)));
  EXPECT_TRUE(waitUntil(
      [&] { return grabScreen().copy(window).copy(QRect(240, 30, 300, 40)) != beforeDevices.copy(QRect(240, 30, 300, 40)); },
      60s));
  keep(grabScreen().copy(window), "refresh_devices_while_keyring_reads");
  EXPECT_GT(keyring.heldSearches(), held);  // still reading
  const auto failures = [&] { return companion.loggedTimes("\"pairingListenerFailed\""); };
  const int failed = failures();
  keyring.release();
  // The listener's start that the read held ends as the keyring answers
  // (its prompt turned down again).
  EXPECT_TRUE(waitUntil([&] { return failures() > failed; }, 60s));
  expectControlAnswers(companion, "the late answer taken");
  companion.terminate(30s);
}

// A keyring that never answers (it owns its name and answers no call) holds
// the start for its deadline only, and one that answers each call after 8 s
// holds the start no longer either: meanwhile and afterwards the control
// socket answers, "status" and "doctor" saying in a sentence that the start
// waits for the keyring. Past the deadline the companion is ready without
// the keyring. The silent one is the run's answer (the pairing pane's reason,
// and the doctor's, is that it did not answer, and later calls answer at
// once: it sees no call over a poll); the slow one's answer, late as it
// comes, is taken: its prompt to make a keyring came and was turned down,
// which is what the listener says. The service was opened once. A request
// to pair asks the keyring again.
TEST(VarnKivWindow, AKeyringThatHangsOrIsSlowHoldsTheStartForItsDeadlineOnly) {
  const struct {
    const char* name;
    ScriptedSecretService::Script script;
    const char* failure;
  } cases[] = {
      {"never answers", {.answersNothing = true}, "keychain.-26290"},
      {"answers after 8 s", {.delay = std::chrono::seconds(8)}, "keychain.-25307"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool silent = c.script.answersNothing;
    ScriptedSecretService keyring(c.script);
    ASSERT_TRUE(keyring.start()) << "needs a session bus (run under scripts/with-desktop)";
    KeyringCompanion companion;
    companion.start("xcb");
    ASSERT_TRUE(waitUntil([&] { return companion.logged("assemblyWaitsForKeyring"); }, 120s));
    const std::string holds =
        "Varn Kiv is still starting: it waits for the keyring, which may be asking for its password. After 10 "
        "seconds it goes on without the keyring.";
    const ControlAnswer status = companion.ask("status");
    ASSERT_TRUE(status.answered) << "the control socket answers while the start waits";
    if (status.response["ok"] != true) {
      EXPECT_EQ(status.response["code"], "connectorStarting") << status.response.dump();
    }
    const ControlAnswer early = companion.ask("doctor");
    ASSERT_TRUE(early.answered);
    if (early.payload["engineStarted"] != true && early.payload.contains("starting")) {
      EXPECT_EQ(early.payload["starting"], holds) << early.payload.dump();
    }
    ASSERT_TRUE(waitUntil([&] { return companion.logged("companionReady"); }, 120s)) << logText(companion.logs);
    expectControlAnswers(companion, "ready");
    ControlAnswer doctor;
    ASSERT_TRUE(waitUntil(
        [&] {
          doctor = companion.ask("doctor");
          return doctor.payload["listener"].contains("lastFailure");
        },
        180s));
    EXPECT_EQ(doctor.payload["listener"]["lastFailure"], c.failure) << doctor.payload.dump();
    if (silent) {
      EXPECT_FALSE(doctor.payload.contains("starting"));
    }
    EXPECT_LE(keyring.sessions(), 1);
    EXPECT_LE(keyring.propertyReads(), 1);
    if (silent) {
      EXPECT_EQ(doctor.payload["listener"]["lastFailureMessage"],
                "The keyring did not answer, so Varn Kiv went on without it. Check that the keyring runs, then press "
                "↻ (New code) to ask it again.");
      const int calls = keyring.calls();
      std::this_thread::sleep_for(6s);  // a poll round: it reads the stores
      EXPECT_EQ(keyring.calls(), calls);
    } else {
      EXPECT_EQ(keyring.prompts(), 1);  // the slow keyring's prompt, answered late, and taken
    }
    const int calls = keyring.calls();
    const ControlAnswer pair = companion.ask("pair");
    ASSERT_TRUE(pair.answered);
    EXPECT_EQ(pair.response["code"], "pairingUnavailable") << pair.response.dump();
    expectControlAnswers(companion, "while pairing asks the keyring again");
    EXPECT_TRUE(waitUntil([&] { return keyring.calls() > calls; }, 120s));
    companion.terminate(5s);
  }
}

// Whatever the keyring does, the start has one deadline (10 s from its
// beginning, for all its waits together): a keyring answering each call
// 1, 2 or 8 s late, one whose prompt stays open, one refusing each call 8 s
// late and one never answering all leave the companion ready within it.
// "status" answers ok at every moment meanwhile and after, from its last
// reading while the keyring is asked. The start is measured in real time
// from the launch (the program's own start-up before its deadline counts
// against it): the bound has a generous margin over the deadline, and
// stays far below the 30 s that three deadlines in a row took.
TEST(VarnKivWindow, EveryKindOfSlowKeyringLeavesTheStartReadyWithinItsOneDeadline) {
  const struct {
    const char* name;
    ScriptedSecretService::Script script;
  } cases[] = {
      {"answers each call after 1 s", {.delay = std::chrono::seconds(1)}},
      {"answers each call after 2 s", {.delay = std::chrono::seconds(2)}},
      {"answers each call after 8 s", {.delay = std::chrono::seconds(8)}},
      {"leaves its prompt open", {.holdPrompts = true}},
      {"refuses each call after 8 s", {.delay = std::chrono::seconds(8), .refuses = true}},
      {"never answers", {.answersNothing = true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSecretService keyring(c.script);
    ASSERT_TRUE(keyring.start()) << "needs a session bus (run under scripts/with-desktop)";
    KeyringCompanion companion;
    const auto launched = std::chrono::steady_clock::now();
    companion.start("offscreen");
    std::vector<std::string> refusals;
    const auto statusAnswersOk = [&] {
      if (!fs::exists(companion.socket)) return;
      const ControlAnswer status = companion.ask("status");
      if (!status.answered || status.response["ok"] != true) refusals.push_back(status.response.dump());
    };
    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitUntil(
        [&] {
          if (std::chrono::steady_clock::now() - asked > 500ms) {
            statusAnswersOk();
            asked = std::chrono::steady_clock::now();
          }
          return companion.logged("companionReady");
        },
        120s))
        << logText(companion.logs);
    const auto ready = std::chrono::steady_clock::now() - launched;
    EXPECT_LT(ready, 15s) << std::chrono::duration_cast<std::chrono::milliseconds>(ready).count() << " ms";
    for (int round = 0; round < 12; ++round) {  // two polls' worth of the keyring being asked
      statusAnswersOk();
      std::this_thread::sleep_for(1s);
    }
    EXPECT_TRUE(refusals.empty()) << refusals.size() << " refused, the first: " << refusals.front();
    companion.terminate(30s);
  }
}

// The keyring's own prompt (to make a keyring) stays on screen, waiting for
// its user: the start goes on past its deadline, "status" and "doctor"
// answer throughout, the doctor saying the prompt waits for the user (not
// that the keyring did not answer, or that it was turned down); once the
// user answers (here, turning it down), that answer is taken.
TEST(VarnKivWindow, AKeyringPromptLeftOpenWaitsForTheUserWhileTheControlSocketAnswers) {
  ScriptedSecretService keyring(ScriptedSecretService::Script{.holdPrompts = true});
  ASSERT_TRUE(keyring.start()) << "needs a session bus (run under scripts/with-desktop)";
  KeyringCompanion companion;
  companion.start("offscreen");
  ASSERT_TRUE(waitUntil([&] { return keyring.prompts() == 1 && companion.ask("status").answered; }, 120s))
      << logText(companion.logs);
  expectControlAnswers(companion, "the prompt open, the start waiting");
  ASSERT_TRUE(waitUntil([&] { return companion.logged("companionReady"); }, 120s)) << logText(companion.logs);
  ControlAnswer doctor;
  ASSERT_TRUE(waitUntil(
      [&] {
        doctor = companion.ask("doctor");
        return doctor.payload.contains("keyring");
      },
      120s))
      << doctor.payload.dump();
  EXPECT_EQ(doctor.payload["keyring"].get<std::string>().rfind("The keyring's password prompt is open and waits for you;",
                                                               0),
            0u)
      << doctor.payload.dump();
  EXPECT_FALSE(doctor.payload["listener"].contains("lastFailure")) << doctor.payload.dump();
  const ControlAnswer pair = companion.ask("pair");
  ASSERT_TRUE(pair.answered);
  EXPECT_EQ(pair.response["code"], "pairingUnavailable") << pair.response.dump();
  EXPECT_EQ(pair.response["message"],
            "Pairing waits for the keyring's password prompt, which is open on this computer's screen. Answer it, "
            "then ask for a code again.");
  expectControlAnswers(companion, "the prompt still open");
  EXPECT_EQ(keyring.prompts(), 1);
  keyring.answerPrompts();
  ASSERT_TRUE(waitUntil(
      [&] {
        doctor = companion.ask("doctor");
        return doctor.payload["listener"].contains("lastFailure");
      },
      120s));
  EXPECT_EQ(doctor.payload["listener"]["lastFailure"], "keychain.-25307") << doctor.payload.dump();
  expectControlAnswers(companion, "the prompt answered");
  companion.terminate(30s);
}

// The tray as a desktop panel shows it (a StatusNotifier host reading the
// item's menu over dbusmenu): the menu lists the panes and Quit, and Quit
// ends the companion cleanly, through the quit sequence Ctrl+Q and SIGTERM
// take.
TEST(VarnKivWindow, TheTraysQuitEndsTheCompanionAsAPanelChoosesIt) {
  ScriptedStatusNotifierHost panel;
  ASSERT_TRUE(panel.start()) << "needs a session bus (run under scripts/with-desktop)";
  KeyringCompanion companion;
  companion.start("xcb");
  ASSERT_TRUE(waitUntil([&] { return companion.logged("companionReady"); }, 120s));
  std::vector<std::string> shown;
  ASSERT_TRUE(waitUntil(
      [&] {
        shown.clear();
        if (const auto menu = panel.menu()) {
          for (const auto& entry : *menu) {
            if (entry.visible && entry.enabled && !entry.label.empty()) shown.push_back(entry.label);
          }
        }
        return !shown.empty() && shown.back() == "Quit Varn Kiv";
      },
      60s));
  EXPECT_EQ(shown, (std::vector<std::string>{"Pair a phone\u2026", "Devices\u2026", "Advanced\u2026", "Quit Varn Kiv"}));
  ASSERT_TRUE(panel.choose("Quit Varn Kiv"));
  // Ten times what a quit takes under the sanitizers, and more.
  EXPECT_EQ(wait(companion.child, 5s), 0);
  const std::string err = readAll(companion.child.stderrFd);
  EXPECT_EQ(err.find("qrc:/"), std::string::npos) << err;
  EXPECT_TRUE(companion.logged("companionQuit"));
  companion.child.pid = -1;
}

}  // namespace window_test
