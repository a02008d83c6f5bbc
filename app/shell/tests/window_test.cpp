// The real varn-kiv with its window on the test's own X server, inside a
// private session bus where the test may serve a desktop portal
// (scripts/with-desktop): the stored theme and language in effect from the
// first frame, System following the desktop's colour scheme and its changes,
// the desktop's animations setting keeping the glow still. The screen is
// grabbed as the X server shows it, kept as PNGs in the build folder
// (VARN_RENDER_DIR). Waits are bounded by wall time and only catch hangs.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/tests/program_process.h"
#include "app/windows/tests/gui_event_loop.h"
#include "app/windows/tests/scripted_portal.h"

namespace window_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace varn::app::program_process;
using varn::app::fakes::ScriptedPortal;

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

// The program with its window, on this bus (or none).
struct ShownCompanion {
  TempHome home;
  fs::path instance = home.path / "instance";
  Child child;

  void start(bool withBus) {
    std::vector<std::string> environment;
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    environment.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") +
                          (withBus && bus ? bus : "unix:path=/nonexistent/bus"));
    child = varn::app::program_process::start(VARN_KIV_PROGRAM, VARN_UI_BUNDLE_PATH, home,
                                              {"--kiv-instance-directory", instance.string()}, "xcb", environment);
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
      std::this_thread::sleep_for(3s);  // six steps of a glide, were there one
      EXPECT_TRUE(glowOnly(grabScreen()) == glowOnly(first));
    }
  }
}

}  // namespace window_test
