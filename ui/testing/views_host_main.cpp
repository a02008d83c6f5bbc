// varn-views-host: opens one screen of the conversation views over the
// fixture conversations, for tests and for looking at the views by hand.
// Its options (a screen, its looks, --grab, --serve, a control directory for
// the automation channel, a release directory) and its exit statuses are in
// ui/testing/README.md; `--help` lists the options.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <memory>
#include <string>

#include "observability/automation/ui_startup_release_gate.h"
#include "support/error.h"
#include "support/json_codec.h"
#include "support/memory_policy.h"
#include "support/task_handle.h"
#include "support/uuid.h"
#include "ui/testing/gui_stretches.h"
#include "ui/testing/views_automation.h"
#include "ui/testing/views_host.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/testing/qml_warning_gate.h"

namespace {

// A run that went well ends with status 4 when the QML logged a warning or
// an error meanwhile (the gate heard it; each line was printed as it came).
int failedOnQml(int status) {
  const std::size_t heard = varn::ui::testing::QmlWarningGate::total();
  if (status != 0 || heard == 0) return status;
  std::cerr << "views host: the QML logged " << heard << " warnings or errors\n";
  return 4;
}

int usage() {
  std::cerr << "usage: varn-views-host --list | --serve | --screen NAME [--dark] [--reduce-motion] [--capture-phase P]\n"
               "                       [--increase-contrast] [--differentiate-without-colour] [--right-to-left]\n"
               "                       [--agent-working] [--hold-answer REQUEST-ID] [--size WxH] [--store DIR]\n"
               "                       [--grab FILE.png]\n"
               "                       [--elements FILE.json] [--gui-stretches SECONDS]\n"
               "                       [--control-directory DIR [--motion-capture-directory DIR]]\n"
               "                       [--host-record FILE.json]\n"
               "                       [--release-directory DIR --run-id UUID --role ROLE [--release-timeout SECONDS]]\n";
  return 2;
}

// One screen to draw: the host's settings (the size of every screen's
// window among them), the screen, and the files the picture and the named
// elements go to.
struct Drawing {
  varn::ui::testing::ViewsHostOptions options;
  std::string screenName;
  std::string grabPath;
  std::string elementsPath;
};

enum class Taken { taken, notADrawingArgument, bad };

// Takes the drawing's argument at `arguments[i]` (and its value, moving
// `i` on to it).
Taken takeDrawingArgument(const std::vector<std::string>& arguments, std::size_t& i, Drawing& drawing) {
  const std::string& arg = arguments[i];
  const auto next = [&]() -> std::optional<std::string> {
    if (i + 1 >= arguments.size()) return std::nullopt;
    return arguments[++i];
  };
  if (arg == "--screen") {
    const auto value = next();
    if (!value) return Taken::bad;
    drawing.screenName = *value;
  } else if (arg == "--dark") {
    drawing.options.dark = true;
  } else if (arg == "--reduce-motion") {
    drawing.options.reduceMotion = true;
  } else if (arg == "--increase-contrast") {
    drawing.options.increaseContrast = true;
  } else if (arg == "--differentiate-without-colour") {
    drawing.options.differentiateWithoutColor = true;
  } else if (arg == "--right-to-left") {
    drawing.options.rightToLeft = true;
  } else if (arg == "--agent-working") {
    drawing.options.agentWorking = true;
  } else if (arg == "--hold-answer") {
    const std::optional<std::string> value = next();
    if (!value || value->empty()) return Taken::bad;
    drawing.options.heldAnswers.push_back(*value);
  } else if (arg == "--capture-phase") {
    const auto value = next();
    if (!value) return Taken::bad;
    drawing.options.capturePhase = std::strtod(value->c_str(), nullptr);
  } else if (arg == "--size") {
    const auto value = next();
    const auto x = value ? value->find('x') : std::string::npos;
    if (x == std::string::npos) return Taken::bad;
    const int width = std::atoi(value->substr(0, x).c_str());
    const int height = std::atoi(value->substr(x + 1).c_str());
    if (width <= 0 || height <= 0) return Taken::bad;
    drawing.options.width = width;
    drawing.options.height = height;
  } else if (arg == "--store") {
    const auto value = next();
    if (!value || value->empty()) return Taken::bad;
    drawing.options.storeFolder = *value;
  } else if (arg == "--grab") {
    const auto value = next();
    if (!value) return Taken::bad;
    drawing.grabPath = *value;
  } else if (arg == "--elements") {
    const auto value = next();
    if (!value) return Taken::bad;
    drawing.elementsPath = *value;
  } else if (arg == "--host-record") {
    const auto value = next();
    if (!value || value->empty()) return Taken::bad;
    drawing.options.recordFile = *value;
  } else {
    return Taken::notADrawingArgument;
  }
  return Taken::taken;
}

// Lets the open screen settle, then writes its picture and elements; false
// (why on standard error) when it did not settle or a file could not be
// written.
bool drawOpenScreen(varn::ui::testing::ViewsHost& host, const Drawing& drawing) {
  host.settle(300);  // first frames, the views' first work
  if (const varn::ui::testing::ViewsScreenModels* models = host.screenModels(); models && models->settled) {
    // A hang bound only: a screen settles within a second even under the
    // sanitizers.
    QElapsedTimer bound;
    bound.start();
    while (!models->settled() && bound.elapsed() < 60000) host.settle(10);
    if (!models->settled()) {
      std::cerr << "the screen \"" << drawing.screenName << "\" did not settle\n";
      return false;
    }
    host.settle(50);  // the frames of what settling changed
  }
  // What settling changed can take more frames than a loaded machine gives
  // in those milliseconds (a card that grows moves what stands on it a pass
  // later): the screen is written once two looks in a row find its named
  // elements where the last look did. A screen whose elements never stand
  // still (a moving shimmer) is written after the bound, as it is.
  std::vector<varn::ui::testing::ViewsElement> last = host.elements();
  QElapsedTimer still;
  still.start();
  for (int alike = 0; alike < 2 && still.elapsed() < 5000;) {
    host.settle(20);
    std::vector<varn::ui::testing::ViewsElement> now = host.elements();
    alike = now == last ? alike + 1 : 0;
    last = std::move(now);
  }
  if (!drawing.grabPath.empty() && host.grab(drawing.grabPath).isNull()) {
    std::cerr << "nothing to grab\n";
    return false;
  }
  if (!drawing.elementsPath.empty()) {
    std::ofstream out(drawing.elementsPath);
    out << elementsJson(host.elements()) << "\n";
    if (!out) {
      std::cerr << "cannot write " << drawing.elementsPath << "\n";
      return false;
    }
  }
  return true;
}

// Draws the screens its standard input asks for, one host each (see the
// top of this file).
int serve(const varn::ui::testing::ViewsScreenRegistry& registry) {
  std::string line;
  while (std::getline(std::cin, line)) {
    bool drawn = false;
    // A drawing over which the QML logged a warning or an error failed.
    (void)varn::ui::testing::QmlWarningGate::take();
    try {
      const varn::support::Json request = varn::support::parseJson(line);
      std::vector<std::string> arguments;
      for (const auto& argument : request) arguments.push_back(argument.get<std::string>());
      Drawing drawing;
      bool understood = true;
      for (std::size_t i = 0; i < arguments.size() && understood; ++i) {
        understood = takeDrawingArgument(arguments, i, drawing) == Taken::taken;
      }
      const varn::ui::testing::ViewsScreen* screen = understood ? registry.find(drawing.screenName) : nullptr;
      if (!understood) {
        std::cerr << "not a drawing: " << line << "\n";
      } else if (!screen) {
        std::cerr << "no screen named \"" << drawing.screenName << "\"\n";
      } else {
        varn::ui::testing::ViewsHost host(drawing.options);
        if (!host.open(*screen)) {
          std::cerr << "the screen \"" << drawing.screenName << "\" did not load\n";
        } else {
          drawn = drawOpenScreen(host, drawing);
        }
      }
    } catch (const std::exception& error) {
      std::cerr << "not a drawing: " << error.what() << "\n";
    }
    if (!varn::ui::testing::QmlWarningGate::take().isEmpty()) drawn = false;
    std::cout << (drawn ? "drawn" : "failed") << std::endl;
  }
  return 0;
}

// Who this host is in a test run, and where its release comes.
struct Release {
  std::string directory;
  std::optional<varn::support::Uuid> runID;
  std::string role;
  std::chrono::seconds timeout{120};
};

// How the wait for the release ended: no value when released, else the
// gate's failure ("cancelled" when the host was asked to quit meanwhile).
struct ReleaseOutcome {
  bool done = false;
  std::optional<std::string> failure;
};

varn::support::Task<void> awaitRelease(varn::support::Clock& clock, Release release,
                                       std::shared_ptr<ReleaseOutcome> outcome) {
  try {
    co_await varn::observability::UIStartupReleaseGate::wait(clock, release.directory, *release.runID, release.role,
                                                             release.timeout);
  } catch (const varn::support::Error& error) {
    outcome->failure = error.code();
  } catch (const std::exception& error) {
    outcome->failure = varn::support::isCancellation(error) ? "cancelled" : error.what();
  }
  outcome->done = true;
}

// SIGTERM and SIGINT end the event loop, so that the host winds down as on
// closing its window (a test ends it so, its sanitizers' reports intact).
int quitPipe[2] = {-1, -1};
bool quitAsked = false;

void askToQuit(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(quitPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varn::ui::testing;
  // As the companion gives its memory back.
  varn::support::giveLargeBlocksBack();
  const ViewsScreenRegistry registry = allScreens();

  Drawing drawing;
  bool serving = false;
  std::string controlDirectory;
  std::string captureDirectory;
  Release release;
  std::optional<int> stretchSeconds;
  if (const char* fromEnvironment = std::getenv("VARN_VIEWS_CONTROL_DIRECTORY")) controlDirectory = fromEnvironment;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& arg = arguments[i];
    const auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= arguments.size()) return std::nullopt;
      return arguments[++i];
    };
    if (const Taken taken = takeDrawingArgument(arguments, i, drawing); taken != Taken::notADrawingArgument) {
      if (taken == Taken::bad) return usage();
    } else if (arg == "--list") {
      for (const ViewsScreen& screen : registry.screens()) std::cout << screen.name << "\t" << screen.description << "\n";
      return 0;
    } else if (arg == "--serve") {
      serving = true;
    } else if (arg == "--control-directory") {
      const auto value = next();
      if (!value || value->empty()) return usage();
      controlDirectory = *value;
    } else if (arg == "--motion-capture-directory") {
      const auto value = next();
      if (!value || value->empty()) return usage();
      captureDirectory = *value;
    } else if (arg == "--release-directory") {
      const auto value = next();
      if (!value || value->empty()) return usage();
      release.directory = *value;
    } else if (arg == "--run-id") {
      const auto value = next();
      release.runID = value ? varn::support::Uuid::parse(*value) : std::nullopt;
      if (!release.runID) return usage();
    } else if (arg == "--role") {
      const auto value = next();
      if (!value) return usage();
      release.role = *value;  // the gate says which roles a run has
    } else if (arg == "--gui-stretches") {
      const auto value = next();
      const int seconds = value ? std::atoi(value->c_str()) : 0;
      if (seconds <= 0) return usage();
      stretchSeconds = seconds;
    } else if (arg == "--release-timeout") {
      const auto value = next();
      char* end = nullptr;
      const long seconds = value ? std::strtol(value->c_str(), &end, 10) : -1;
      if (!value || value->empty() || *end != '\0' || seconds < 0) return usage();
      release.timeout = std::chrono::seconds(seconds);
    } else {
      return usage();
    }
  }
  if (serving && (!drawing.screenName.empty() || !controlDirectory.empty() || !release.directory.empty())) return usage();
  const bool gated = !release.directory.empty();
  if (gated != release.runID.has_value()) return usage();
  // The host runs from the build tree: without VARN_UI_BUNDLE_DIR it takes
  // the build's own bundle; a bundle found nowhere ends it with one line.
  if (const char* given = std::getenv("VARN_UI_BUNDLE_DIR"); !given || !*given) {
    std::error_code error;
    if (std::filesystem::is_directory(VARN_VIEWS_HOST_BUILD_BUNDLE, error)) {
      ::setenv("VARN_UI_BUNDLE_DIR", VARN_VIEWS_HOST_BUILD_BUNDLE, 1);
    }
  }
  try {
    (void)varn::ui::findResourceBundle();
  } catch (const varn::support::Error& error) {
    std::cerr << "varn-views-host: " << error.detail() << " (set VARN_UI_BUNDLE_DIR to the bundle)\n";
    return 1;
  }
  QmlWarningGate::install();
  QGuiApplication app(argc, argv);
  if (serving) return serve(registry);
  std::optional<GuiStretches> stretches;
  if (stretchSeconds) stretches.emplace();
  const ViewsScreen* screen = registry.find(drawing.screenName);
  if (!screen) {
    std::cerr << "no screen named \"" << drawing.screenName << "\" (--list names them)\n";
    return 2;
  }

  // A driver (a control directory, a test run's gate) ends the host with
  // SIGTERM or SIGINT.
  std::optional<QSocketNotifier> quitting;
  if (!controlDirectory.empty() || gated) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitPipe) != 0) {
      std::cerr << "cannot make the signal pipe\n";
      return 1;
    }
    quitting.emplace(quitPipe[0], QSocketNotifier::Read);
    QObject::connect(&*quitting, &QSocketNotifier::activated, &app, [] {
      quitAsked = true;
      QCoreApplication::quit();
    });
    std::signal(SIGTERM, askToQuit);
    std::signal(SIGINT, askToQuit);
  }
  const auto restoreSignals = [&] {
    if (!quitting) return;
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
  };

  // A fixture that is no conversation, or a store folder the host cannot
  // use, is bad input: said in one line, status 2.
  std::optional<ViewsHost> made;
  try {
    made.emplace(drawing.options);
  } catch (const varn::support::Error& error) {
    std::cerr << "varn-views-host: " << (error.detail().empty() ? error.what() : error.detail().c_str()) << "\n";
    restoreSignals();
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "varn-views-host: " << error.what() << "\n";
    restoreSignals();
    return 2;
  }
  ViewsHost& host = *made;
  if (gated) {
    // The host's executor runs between Qt's events; the gate sleeps on it.
    const auto outcome = std::make_shared<ReleaseOutcome>();
    const varn::support::TaskHandle<void> waiting =
        varn::support::spawn(host.tasks().main, awaitRelease(*host.tasks().clock, release, outcome));
    QEventLoop held;
    QTimer check;
    // QCoreApplication::quit does nothing outside QCoreApplication::exec:
    // a signal ends this loop through `quitAsked`.
    QObject::connect(&check, &QTimer::timeout, &held, [&] {
      if (outcome->done || quitAsked) held.quit();
    });
    check.start(20);
    held.exec();
    if (!outcome->done) {
      waiting.cancel();  // the gate ends at its next step, as cancelled
      while (!outcome->done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (quitAsked) {
      restoreSignals();
      return 0;
    }
    if (outcome->failure) {
      std::cerr << "not released: " << *outcome->failure << "\n";
      restoreSignals();
      return 3;
    }
  }
  if (!host.open(*screen)) {
    std::cerr << "the screen \"" << drawing.screenName << "\" did not load\n";
    restoreSignals();
    return 1;
  }
  if (!controlDirectory.empty()) {
    ViewsAutomation automation(host, registry, controlDirectory);
    if (!captureDirectory.empty()) automation.captureMotionInto(captureDirectory);
    automation.start();
    const int status = quitAsked ? 0 : app.exec();
    restoreSignals();
    return failedOnQml(status);
  }
  if (stretches) {
    // The screen stays open as long as asked, its longest stretches then
    // told, and then drawn when asked, while the event loop still runs (once
    // it has returned, a window drawn on its own render thread has nothing
    // left to draw with).
    int drawn = 0;
    QTimer::singleShot(std::chrono::seconds(*stretchSeconds), &app, [&] {
      std::cerr << "gui stretches: first " << stretches->firstMs() << " ms, longest after it "
                << stretches->longestMs() << " ms from " << stretches->longestFromMs() << " ms\n";
      if (!drawing.grabPath.empty() || !drawing.elementsPath.empty()) drawn = drawOpenScreen(host, drawing) ? 0 : 1;
      QCoreApplication::quit();
    });
    const int status = app.exec();
    restoreSignals();
    return failedOnQml(status != 0 ? status : drawn);
  }
  if (drawing.grabPath.empty() && drawing.elementsPath.empty()) {
    const int status = quitAsked ? 0 : app.exec();
    restoreSignals();
    return failedOnQml(status);
  }

  return failedOnQml(drawOpenScreen(host, drawing) ? 0 : 1);
}
