// varn-views-host: opens one screen of the conversation views over the
// fixture conversations, for tests and for looking at the views by hand.
//
//   varn-views-host --list
//   varn-views-host --screen NAME [--dark] [--reduce-motion] [--capture-phase P]
//                   [--size WxH] [--grab FILE.png] [--elements FILE.json]
//                   [--control-directory DIR] [--host-record FILE.json]
//
// With --grab (or --elements) it draws the screen, writes the files and
// quits; otherwise the window stays open. With a control directory
// (--control-directory, or the environment's VARN_VIEWS_CONTROL_DIRECTORY)
// it serves the UI automation channel there (views_automation.h) until it
// is closed or gets SIGTERM or SIGINT. --host-record names the file where
// the fake host keeps what the views asked of it (fake_host.h).
#include <QGuiApplication>
#include <QImage>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "ui/testing/views_automation.h"
#include "ui/testing/views_host.h"

namespace {

int usage() {
  std::cerr << "usage: varn-views-host --list | --screen NAME [--dark] [--reduce-motion] [--capture-phase P]\n"
               "                       [--size WxH] [--grab FILE.png] [--elements FILE.json]\n"
               "                       [--control-directory DIR] [--host-record FILE.json]\n";
  return 2;
}

// SIGTERM and SIGINT end the event loop, so that the host winds down as on
// closing its window (a test ends it so, its sanitizers' reports intact).
int quitPipe[2] = {-1, -1};

void askToQuit(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(quitPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace varn::ui::testing;
  const ViewsScreenRegistry registry = allScreens();

  ViewsHostOptions options;
  std::string screenName;
  std::optional<int> width;
  std::optional<int> height;
  std::string grabPath;
  std::string elementsPath;
  std::string controlDirectory;
  if (const char* fromEnvironment = std::getenv("VARN_VIEWS_CONTROL_DIRECTORY")) controlDirectory = fromEnvironment;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--list") {
      for (const ViewsScreen& screen : registry.screens()) std::cout << screen.name << "\t" << screen.description << "\n";
      return 0;
    } else if (arg == "--screen") {
      const auto value = next();
      if (!value) return usage();
      screenName = *value;
    } else if (arg == "--dark") {
      options.dark = true;
    } else if (arg == "--reduce-motion") {
      options.reduceMotion = true;
    } else if (arg == "--capture-phase") {
      const auto value = next();
      if (!value) return usage();
      options.capturePhase = std::strtod(value->c_str(), nullptr);
    } else if (arg == "--size") {
      const auto value = next();
      const auto x = value ? value->find('x') : std::string::npos;
      if (x == std::string::npos) return usage();
      width = std::atoi(value->substr(0, x).c_str());
      height = std::atoi(value->substr(x + 1).c_str());
      if (*width <= 0 || *height <= 0) return usage();
    } else if (arg == "--grab") {
      const auto value = next();
      if (!value) return usage();
      grabPath = *value;
    } else if (arg == "--elements") {
      const auto value = next();
      if (!value) return usage();
      elementsPath = *value;
    } else if (arg == "--control-directory") {
      const auto value = next();
      if (!value || value->empty()) return usage();
      controlDirectory = *value;
    } else if (arg == "--host-record") {
      const auto value = next();
      if (!value || value->empty()) return usage();
      options.recordFile = *value;
    } else {
      return usage();
    }
  }
  QGuiApplication app(argc, argv);
  const ViewsScreen* screen = registry.find(screenName);
  if (!screen) {
    std::cerr << "no screen named \"" << screenName << "\" (--list names them)\n";
    return 2;
  }

  ViewsHost host(options);
  if (!host.open(*screen, width, height)) {
    std::cerr << "the screen \"" << screenName << "\" did not load\n";
    return 1;
  }
  if (!controlDirectory.empty()) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitPipe) != 0) {
      std::cerr << "cannot make the signal pipe\n";
      return 1;
    }
    QSocketNotifier quitting(quitPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitting, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    std::signal(SIGTERM, askToQuit);
    std::signal(SIGINT, askToQuit);
    ViewsAutomation automation(host, registry, controlDirectory);
    automation.start();
    const int status = app.exec();
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    return status;
  }
  if (grabPath.empty() && elementsPath.empty()) return app.exec();

  host.settle(300);  // first frames, the views' first work
  if (!grabPath.empty() && host.grab(grabPath).isNull()) {
    std::cerr << "nothing to grab\n";
    return 1;
  }
  if (!elementsPath.empty()) {
    std::ofstream out(elementsPath);
    out << elementsJson(host.elements()) << "\n";
    if (!out) {
      std::cerr << "cannot write " << elementsPath << "\n";
      return 1;
    }
  }
  return 0;
}
