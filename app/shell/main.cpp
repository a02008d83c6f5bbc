// varn-kiv: the companion program.
//
// Before anything is built it honours the two process-ending modes (an
// unusable instance directory, the listener identity install) and the
// single-instance guard: a second launch asks the running companion to show
// its window and leaves. Then the window comes with its assembling
// placeholder, and a launch task on the main thread assembles the companion,
// starts its model and hands it to the window and the tray icon; without a
// display (or with QT_QPA_PLATFORM=offscreen) the same companion runs without
// windows. SIGINT, SIGTERM and SIGHUP (its terminal closed) quit like the
// menu's Quit; started with SIGHUP ignored (nohup), it keeps ignoring it.

#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QMessageLogContext>
#include <QPointer>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/utsname.h>
#include <thread>
#include <vector>

#include "app/shell/command_line.h"
#include "app/shell/composition_root.h"
#include "app/shell/display_choice.h"
#include "app/shell/kiv_listener_assembly.h"
#include "app/shell/qt_shell.h"
#include "app/shell/quit_sequence.h"
#include "app/shell/shell_log.h"
#include "app/windows/language_theme.h"
#include "connector/engine/bridging_preferences.h"
#include "observability/file_log_sink.h"
#include "observability/log_record.h"
#include "observability/log_store.h"
#include "support/error.h"
#include "support/memory_policy.h"
#include "support/task_handle.h"
#include "ui/theme/l10n.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/toast_presenter.h"

namespace {

using namespace varn;
using namespace varn::app;

constexpr const char* kVersion = "0.1.0";

void writeStandardError(const std::string& line) {
  if (line.empty()) return;
  const std::string bytes = line + "\n";
  const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
  (void)written;
}

// Writes all of `text`, as much as the descriptor takes (a closed pipe takes nothing).
void writeAll(int fd, const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t written = ::write(fd, text.data() + sent, text.size() - sent);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    sent += static_cast<std::size_t>(written);
  }
}

// What Qt says while its platform starts: a platform before the offscreen
// one that cannot start says so in a few lines of its own, which the
// program's one line replaces; the platform it ends on keeps its say.
class PlatformMessages {
 public:
  PlatformMessages() {
    captured_ = &lines_;
    previous_ = qInstallMessageHandler(&PlatformMessages::handle);
  }
  ~PlatformMessages() { release(false); }
  void release(bool replay) {
    if (!captured_) return;
    qInstallMessageHandler(previous_);
    captured_ = nullptr;
    if (replay) {
      for (const std::string& line : lines_) writeStandardError(line);
    }
    lines_.clear();
  }

 private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (captured_ && context.category && std::string_view(context.category).starts_with("qt.qpa")) {
      captured_->push_back(qFormatLogMessage(type, context, message).toStdString());
      return;
    }
    if (previous_) previous_(type, context, message);
  }
  static inline std::vector<std::string>* captured_ = nullptr;
  static inline QtMessageHandler previous_ = nullptr;
  std::vector<std::string> lines_;
};

// Whether the program was started with SIGHUP ignored (nohup, a service
// manager's choice): then a closed terminal leaves it running.
bool hangupIgnored() {
  struct sigaction current {};
  return ::sigaction(SIGHUP, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

std::string osVersion() {
  utsname name{};
  if (::uname(&name) != 0) return "Linux";
  return std::string(name.sysname) + " " + name.release;
}

class StoredLanguage final : public SettingsStore {
 public:
  std::optional<std::string> string(std::string_view key) const override { return defaults_->string(key); }
  void setString(std::string_view key, std::string_view value) override { defaults_->setString(key, value); }

 private:
  std::shared_ptr<connector::UserDefaults> defaults_ = connector::UserDefaults::standard();
};

std::string localised(std::string_view key, std::vector<std::string> args) {
  if (args.empty()) return ui::TolmL10n::string(key);
  std::vector<ui::L10nArgument> arguments(args.begin(), args.end());
  return ui::TolmL10n::shared().string(key, std::span<const ui::L10nArgument>(arguments));
}


// Stops the model's loops on the main thread, which runs them, now that Qt
// no longer pumps it. A loop in the middle of a step on another thread (a
// keyring prompt) gets a second to come back; the process ends either way.
void stopModel(MainThreadExecutor& main, ConnectorAppModel& model) {
  constexpr auto kBound = std::chrono::seconds(1);
  const auto stopped = support::spawn(main.executor(), model.stop());
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!stopped.isDone() && std::chrono::steady_clock::now() < deadline) {
    main.context().restart();
    main.context().run_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Texts of megabytes come and go (hosts' replies, pages of history): their
  // blocks are given back once freed.
  support::giveLargeBlocksBack();
  // Started by hand from its build tree, the program takes its build's
  // bundle unless one is named (an installed copy finds its prefix's).
  if (const char* named = std::getenv("VARN_UI_BUNDLE_DIR"); !named || !*named) {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (const auto bundle = error ? std::nullopt : ui::buildTreeBundle(program)) {
      ::setenv("VARN_UI_BUNDLE_DIR", bundle->c_str(), 1);
    }
  }
  const LaunchArguments arguments = splitInlineValues(LaunchArguments(argv, argv + argc));
  // What the program says, from here on, is in the user's language.
  {
    StoredLanguage store;
    applyStoredLanguage(store);
  }
  // "--help", "--version" and an unknown option answer before anything starts.
  if (auto exit = commandLineExit(arguments, kVersion, InstanceLayout::fromArguments(arguments), localised)) {
    writeAll(STDOUT_FILENO, exit->standardOutput);
    writeAll(STDERR_FILENO, exit->standardError);
    return exit->status;
  }
  if (auto exit = entryExit(arguments, [&] { return installListenerIdentity(arguments); }, localised)) {
    writeStandardError(exit->standardErrorLine);
    return exit->status;
  }
  const InstanceLayout layout = InstanceLayout::fromArguments(arguments);
  // Another instance's companion may serve this session already: one serves it, the other says so and leaves.
  const std::optional<std::filesystem::path> serving =
      anotherInstanceOwns(layout.socketPath) ? std::optional(layout.socketPath) : claimSession(layout.socketPath);
  if (serving && *serving != layout.socketPath) {
    writeStandardError(otherCompanionLine(*serving, localised));
    return 1;
  }
  if (serving) {
    // The running companion shows its window instead; this one leaves.
    const FirstInstanceAnswer answer = askFirstInstanceToShowWindow(layout.socketPath, std::chrono::seconds(5));
    writeStandardError(secondLaunchLine(answer, localised));
    return 0;
  }

  for (const std::string& line : ignoredXdgVariableLines(localised)) writeStandardError(line);
  if (layout.instanceDirectory) {
    if (const std::error_code error = makePrivateFolder(*layout.instanceDirectory)) {
      writeStandardError(unusableInstanceDirectoryLine(*layout.instanceDirectory, error, localised));
      return 1;
    }
  }
  if (const std::error_code error = makePrivateFolder(layout.logDirectory)) {
    writeStandardError(unwritableLogFolderLine(layout.logDirectory, error, localised));
  }

  // Qt tries the display's platform, then the offscreen one: a display that
  // nothing answers leaves the companion without windows, as no display does.
  const DisplayEnvironment displayEnvironment = DisplayEnvironment::current();
  const DisplayChoice display = chooseDisplay(displayEnvironment);
  if (display.platforms) ::setenv("QT_QPA_PLATFORM", display.platforms->c_str(), 1);
  std::optional<PlatformMessages> platformMessages(std::in_place);
  QApplication application(argc, argv);
  // Programs the companion starts see the variable as the user left it.
  if (displayEnvironment.qpaPlatform) {
    ::setenv("QT_QPA_PLATFORM", displayEnvironment.qpaPlatform->c_str(), 1);
  } else {
    ::unsetenv("QT_QPA_PLATFORM");
  }
  const std::string platform = QGuiApplication::platformName().toStdString();
  const bool windows = display.windows && platform != "offscreen" && platform != "minimal";
  const std::string firstTried = display.platforms ? display.platforms->substr(0, display.platforms->find(';')) : platform;
  platformMessages->release(platform == firstTried);
  platformMessages.reset();
  if (display.windows && !windows) {
    writeStandardError(unreachableDisplayLine(display.displayName, layout.socketPath.string(), localised));
  } else if (!windows && !displayEnvironment.qpaPlatform) {
    writeStandardError(noDisplayLine(layout.socketPath.string(), localised));
  }
  // The window draws with Qt Quick's software renderer unless the user picks
  // another: it redraws only what changed, and a window of still panes and
  // a slowly gliding glow changes little. A GL frame redraws the whole
  // window, which without a GPU (a virtual machine, a remote session, Xvfb)
  // costs several times as much each time.
  if (!std::getenv("QT_QUICK_BACKEND") && !std::getenv("QSG_RHI_BACKEND")) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  }
  QApplication::setApplicationName(QStringLiteral("Varn Kiv"));
  // The installed desktop entry (varn-kiv.desktop) and its icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("varn-kiv"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/varn/shell/varn-kiv.svg")));
  QApplication::setApplicationVersion(QString::fromLatin1(kVersion));
  QApplication::setQuitOnLastWindowClosed(false);
  // Without the resource bundle every text shows as its key and no glyph
  // draws: say so where someone looks, with the places that were searched.
  std::optional<std::string> bundleMissing;
  // Open at login starts this companion again: its instance, its listener
  // identity and the resource bundle it found, named only where it would
  // not find that one by itself (an installed program finds its prefix's).
  LoginCommand loginCommand{QCoreApplication::applicationFilePath().toStdString(), sameCompanionArguments(arguments), {}};
  try {
    const std::filesystem::path bundle = ui::findResourceBundle();
    if (!ui::foundWithoutNaming(bundle)) loginCommand.environment.push_back("VARN_UI_BUNDLE_DIR=" + bundle.string());
  } catch (const support::Error& e) {
    bundleMissing = "companion resources not found: " + e.detail();
    writeStandardError(*bundleMissing);
  }

  // The main thread's executor (the model, the panes) and the work threads
  // (the engine, the bridges, the sockets).
  MainThreadExecutor main;
  boost::asio::io_context work;
  auto workGuard = boost::asio::make_work_guard(work);
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) workers.emplace_back([&work] { work.run(); });

  std::shared_ptr<Composition> composition;
  auto quit = std::make_shared<QuitSequence>(
      main.executor(), support::systemClock(),
      [&composition]() -> std::shared_ptr<KivListener> { return composition ? composition->listener : nullptr; },
      [] { QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection); }, nullptr);
  boost::asio::signal_set quitSignals(main.context(), SIGINT, SIGTERM);
  if (!hangupIgnored()) quitSignals.add(SIGHUP);
  quitSignals.async_wait([quit](const boost::system::error_code& error, int) {
    if (!error) quit->requestQuit();
  });

  // The window comes at once, with its assembling placeholder until the model has started.
  std::unique_ptr<CompanionWindows> companionWindows;
  if (windows) {
    companionWindows = std::make_unique<CompanionWindows>(main.executor(), support::systemClock(),
                                                          [quit] { quit->requestQuit(); });
  }
  auto activities = std::make_shared<LogindActivities>(nullptr);
  if (companionWindows) {
    QPointer<ui::ToastPresenter> toasts(&companionWindows->toasts());
    activities->setKeepAwakeUnavailable([toasts] {
      if (toasts) toasts->present({ui::TolmL10n::string("companion.toast.keep_awake_unavailable")});
    });
  }
  LaunchEnvironment environment;
  environment.arguments = arguments;
  environment.mainExecutor = main.executor();
  environment.workExecutor = work.get_executor();
  environment.texts = localised;
  environment.activities = activities;
  environment.terminate = [quit] { quit->requestQuit(); };
  environment.keyringWait = [&companionWindows](bool waiting) {
    if (companionWindows) companionWindows->setWaitingForKeyring(waiting);
  };
  // With a window the assembly notes say it; without one, standard error does.
  if (companionWindows) {
    environment.openWindow = [&companionWindows](std::string identifier) {
      return companionWindows ? companionWindows->openWindow(identifier) : std::string();
    };
  }
  environment.controlSocketFailed = [windows](const std::string& description) {
    if (!windows) {
      writeStandardError(sentenceOf(localised, "companion.launch.control_socket_failed", {description}));
    }
  };
  // What the assembly has made so far, for a quit before it is done.
  std::shared_ptr<Composition> assembling;
  environment.assembling = [&assembling](std::shared_ptr<Composition> made) { assembling = std::move(made); };
  environment.appVersion = kVersion;
  environment.osVersion = osVersion();
  const support::Executor mainExecutor = main.executor();
  support::spawn(mainExecutor, [&composition, &companionWindows, environment, quit, activities, bundleMissing,
                                 loginCommand]() -> support::Task<void> {
    std::optional<std::string> failure;
    try {
      composition = co_await assembleCompanion(environment);
      quit->setLog(composition->logSink);
      activities->setLog(composition->logSink);
      if (bundleMissing) {
        writeShellRecord(composition->logSink.get(), ShellLogLevel::warning, "app.lifecycle", *bundleMissing,
                         "resourceBundleMissing");
      }
      if (composition->listener && composition->listener->enabled()) {
        writeShellRecord(composition->logSink.get(), ShellLogLevel::info, "iroh.host", "legacyEnrollmentBypassed",
                         "legacyEnrollmentBypassed");
      }
      auto model = composition->model;
      co_await model->start();
      composition->startFinished();
      if (companionWindows) companionWindows->attach(model, *composition->settings, *activities, loginCommand);
      logLifecycle(composition->logSink.get(), "companion ready", "companionReady");
    } catch (const std::exception& e) {
      // Nothing holds this task, so nothing cancels it: what ends here is a
      // start that failed.
      failure = e.what();
    }
    if (failure) {
      writeStandardError(sentenceOf(localised, "companion.launch.start_failed", {*failure}));
      QCoreApplication::exit(1);
    }
  });

  QObject::connect(&application, &QCoreApplication::aboutToQuit, [&] {
    if (composition) logLifecycle(composition->logSink.get(), "companion quitting", "companionQuit");
    // Quit while the start still runs (or after it failed), the control
    // socket that already answers goes too.
    const std::shared_ptr<Composition>& made = composition ? composition : assembling;
    if (made && made->controlSocket) made->controlSocket->stop();
  });
  const int status = application.exec();

  // The process ends here. The model's loops end first, while the windows
  // that observe the model are still there: each holds the model and waits
  // in what the model holds (the engine's events, the resync book), a cycle
  // nothing else breaks. The engine's tasks simply stop (the engine is
  // stopped only when this computer is removed). What was logged is handed
  // to the disk last.
  if (composition) stopModel(main, *composition->model);
  companionWindows.reset();
  if (composition && composition->fileLogSink) observability::flushAndWait(*composition->fileLogSink);
  std::fflush(nullptr);
  ::_exit(status);
}
