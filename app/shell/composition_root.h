#pragma once
// The composition root: the one place that knows every concrete class. It
// builds the log sinks, the Kiv listener, the bridges the assembly chooses,
// the connector engine with its production parts, the control socket and the
// application model, wired and not yet started.
//
// Threads: `assembleCompanion` runs on the main executor (where the model
// lives) and never waits there for the keyring; the engine, the bridges and
// the sockets run on the work executor.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/connector_app_model.h"
#include "app/shell/app_settings.h"
#include "app/shell/launch_arguments.h"
#include "connector/keys/machine_identity_store.h"
#include "pairing/read_budget_wire.h"

namespace varn::connector {
class ConnectorEngine;
class ControlSocketServer;
class RelayTransporting;
class ResyncSignalBroadcaster;
class ResyncSuppressionBinder;
class HostGitMetadataWatcher;
}  // namespace varn::connector

namespace varn::observability {
class FileLogSink;
class LogSink;
class SemanticActionAuditLog;
}  // namespace varn::observability

namespace varn::app {

struct Composition;

struct LaunchEnvironment {
  LaunchArguments arguments;
  support::Executor mainExecutor;
  support::Executor workExecutor;
  std::shared_ptr<support::Clock> clock = support::systemClock();
  Texts texts;
  std::shared_ptr<ProcessActivities> activities;
  std::function<void()> terminate;
  std::optional<std::string> appVersion;
  std::string osVersion;
  // Told on the main executor when the assembly starts waiting for the
  // keyring, which may take as long as its user (true), and when the keyring
  // answered (false).
  std::function<void(bool)> keyringWait;
  // Told the error's description when the control socket cannot start.
  std::function<void(const std::string&)> controlSocketFailed;
  // Told on the main executor the composition as soon as it exists, while
  // the assembly is still filling it: a quit before the start is done stops
  // what has started of it (the control socket, whose file goes with it).
  std::function<void(std::shared_ptr<Composition>)> assembling;
  // Brings a window forward (a second launch, the control socket's
  // "openWindow") from the moment the socket answers, on the main executor,
  // and answers the opener's note; none without windows. The panes'
  // opener takes its place once the model has started.
  std::function<std::string(std::string)> openWindow;
  // A relay transport; none on the launch path. With one, the Kiv listener
  // is disabled.
  std::shared_ptr<connector::RelayTransporting> transport;
};

// How long the start waits for the keyring at most, counted from the
// start's beginning and shared by all its waits (the push key, the stores'
// readings, the engine's start, the listener's devices): past it the start
// goes on without the keyring, whose answers are taken when they come.
inline constexpr std::chrono::seconds keyringStartDeadline{10};

class KeyringStartWait;

struct Composition {
  InstanceLayout layout;
  std::shared_ptr<AppSettings> settings;
  std::shared_ptr<observability::FileLogSink> fileLogSink;
  std::shared_ptr<observability::LogSink> logSink;
  std::shared_ptr<connector::ConnectorEngine> engine;
  std::shared_ptr<observability::SemanticActionAuditLog> auditLog;
  std::shared_ptr<connector::ControlSocketServer> controlServer;
  std::shared_ptr<ControlSocketPort> controlSocket;
  // The Kiv listener: `listener` is the model's, none when it is disabled.
  std::shared_ptr<KivListener> listener;
  std::shared_ptr<KivListener> kivListener;
  std::shared_ptr<ConnectorAppModel> model;
  // Held for the life of the process.
  std::shared_ptr<connector::ResyncSignalBroadcaster> broadcaster;
  std::shared_ptr<connector::ResyncSuppressionBinder> suppression;
  std::shared_ptr<connector::HostGitMetadataWatcher> gitWatcher;
  std::shared_ptr<PaseoVersionSkewTrampoline> versionSkew;
  std::vector<std::string> bridgeNotes;
  // The start's wait for the keyring and its deadline.
  std::shared_ptr<KeyringStartWait> keyringStart;

  // Once the model has started: the deadline ends, and the control socket
  // no longer says that the start waits.
  void startFinished();
};

support::Task<std::shared_ptr<Composition>> assembleCompanion(LaunchEnvironment environment);

// The page-cache capacities: the base (the read-budget file's, read as an
// operator's file that may be a link or a FIFO, else the production ones)
// with the launch flags "--kiv-git-queue-capacity",
// "--kiv-model-prefetch-capacity" (1 to 255), "--kiv-git-query-capacities"
// and "--kiv-model-query-capacities" ("idle:total", idle 0 to 65535, total 1
// to 65535 and not below idle) applied one by one.
pairing::ReadBudgetCapacities startupCapacities(const std::filesystem::path& socketPath,
                                                const LaunchArguments& arguments);
pairing::ReadBudgetCapacities overridingForTrial(pairing::ReadBudgetCapacities base, const LaunchArguments& arguments);

// This computer's machine manifest, the id by which the product's services
// know it (deregistration signs it), made with a fresh id unless one is in
// force. A failure is logged as a warning and answers none: removal then
// says the manifest is missing.
std::optional<connector::MachineManifest> ensureMachineManifest(const connector::MachineIdentityStore& store,
                                                                 support::Date now, observability::LogSink* log);

// Makes a folder that holds secrets the user's alone: created 0700, or, when
// it exists, narrowed to 0700 with every regular file in it narrowed to 0600.
// Answers the paths it had to narrow (each is logged as a warning).
std::vector<std::filesystem::path> secureSecretsDirectory(const std::filesystem::path& directory,
                                                          observability::LogSink* log);

}  // namespace varn::app
