#include "app/shell/bridge_assembly.h"

#include <boost/asio/strand.hpp>

#include <charconv>
#include <cstdlib>

#include "app/model/engine_port.h"
#include "app/shell/creation_sourcing.h"
#include "app/shell/herdr_pane_server.h"
#include "bridges/happy/agent-socket/agent_credential.h"
#include "bridges/happy/agent-socket/agent_socket_bridge.h"
#include "bridges/happy/agent-socket/agent_socket_host_connection.h"
#include "bridges/herdr/bridge/herdr_client.h"
#include "bridges/herdr/bridge/herdr_host_connection.h"
#include "bridges/opencode/bridge/opencode_assembly.h"
#include "bridges/opencode/bridge/opencode_connection.h"
#include "bridges/paseo/bridge/paseo_bridge.h"
#include "connector/discovery/default_discoverer.h"
#include "connector/discovery/opencode_health_prober.h"
#include "connector/discovery/paseo_health_prober.h"
#include "connector/engine/bridge_tunnel.h"
#include "connector/engine/bridging_preferences.h"
#include "domain/sync_budget.h"
#include "support/actor.h"
#include "support/uuid.h"

namespace varn::app {

namespace {

constexpr std::int64_t kPaseoMaxEncodedRequestBytes = 33554432;  // 32 MiB
constexpr std::uint16_t kDefaultOpenCodePort = 4096;

bool fileExistsOnDisk(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

std::string paseoProviderStatus(paseo::PaseoProviderRuntimeStatus status) { return std::string(support::rawValue(status)); }

}  // namespace

void BridgeAssembly::installHostPage(const HostPageSignals& signals, Ecosystem eco,
                                     const std::shared_ptr<domain::HostConnection>& connection) {
  if (auto paseoBridge = std::dynamic_pointer_cast<paseo::PaseoBridge>(connection)) {
    const void* source = paseoBridge.get();
    if (signals.observedProjects) {
      paseoBridge->setOnObservedProjectPaths([signals, eco](std::set<std::string> paths) { signals.observedProjects(eco, std::move(paths)); });
    }
    if (signals.paseoProjectCatalogChanged) {
      paseoBridge->setOnProjectCatalogChanged(
          [signals, source](std::function<bool()> isCurrent) { signals.paseoProjectCatalogChanged(source, std::move(isCurrent)); });
    }
    if (signals.providerSnapshot) {
      paseoBridge->setOnGlobalProviderSnapshot([signals, source](std::vector<paseo::PaseoProviderEntry> entries,
                                                                 std::int64_t epoch, std::function<bool()> isCurrent) {
        std::vector<connector::ProviderStatusEntry> converted;
        for (const auto& entry : entries) {
          std::optional<std::string> failure;
          if (entry.failure) failure = std::string(support::rawValue(*entry.failure));
          converted.push_back({entry.id, entry.label.value_or(entry.id), entry.enabled, paseoProviderStatus(entry.status), failure});
        }
        signals.providerSnapshot(source, epoch, std::move(converted), std::move(isCurrent));
      });
    }
  }
  if (auto daemon = std::dynamic_pointer_cast<happy::AgentSocketHostConnection>(connection)) {
    if (signals.observedProjects) {
      daemon->setOnObservedProjectIDs([signals, eco](std::set<std::string> ids) { signals.observedProjects(eco, std::move(ids)); });
    }
  }
  auto previous = connection->onStateChange();
  auto onConnection = signals.connection;
  connection->setOnStateChange([previous, onConnection, eco](domain::ConnectionState state) {
    if (previous) previous(state);
    if (onConnection) onConnection(eco, state);
  });
}

BridgeAssembly::BridgeAssembly(Parts parts) : parts_(std::move(parts)) {
  if (!parts_.fileExists) parts_.fileExists = fileExistsOnDisk;
}

std::string BridgeAssembly::text(std::string_view key, std::vector<std::string> args) const {
  return parts_.texts ? parts_.texts(key, std::move(args)) : std::string(key);
}

std::string BridgeAssembly::herdrSocketPath() const {
  if (auto path = KivLaunchArguments::absolutePath("--herdr-socket", parts_.arguments)) return *path;
  return herdr::HerdrClient::defaultSocketPath();
}

std::optional<std::pair<std::string, std::string>> BridgeAssembly::drillHappyEndpoints(const LaunchArguments& arguments) {
  auto socket = KivLaunchArguments::absolutePath("--happy-socket", arguments);
  auto token = KivLaunchArguments::absolutePath("--happy-token-file", arguments);
  if (!socket || !token) return std::nullopt;
  return std::make_pair(*socket, *token);
}

std::optional<std::uint16_t> BridgeAssembly::drillOpenCodePort(const LaunchArguments& arguments) {
  auto value = KivLaunchArguments::value("--opencode-port", arguments);
  if (!value) return std::nullopt;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty() || port == 0 || port > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

std::string BridgeAssembly::happyServer() {
  const char* value = std::getenv("VARNTOLM_HAPPY_SERVER");
  if (value && value[0] != '\0') return value;
  return std::string(defaultHappyServer);
}

std::pair<std::string, std::string> BridgeAssembly::happyEndpoints() const {
  if (auto drilled = drillHappyEndpoints(parts_.arguments)) return *drilled;
  return {happy::AgentSocketBridge::defaultSocketPath(), happy::AgentCredential::defaultTokenFilePath()};
}

std::string BridgeAssembly::happyMissingNote() {
  const auto [socket, token] = happyEndpoints();
  return text("companion.assembly.bridge.happy_missing", {socket, token});
}

std::string BridgeAssembly::credentialRejectedNote() { return text("companion.assembly.bridge.opencode_rejected"); }

std::string BridgeAssembly::skipNote(Ecosystem eco, const std::vector<connector::EcosystemStatus>& statuses,
                                     bool passwordStored) {
  switch (eco) {
    case Ecosystem::happy: return happyMissingNote();
    case Ecosystem::paseo:
      return text("companion.assembly.bridge.paseo_undetected", {std::string(connector::PaseoDaemonContract::directEndpoint)});
    case Ecosystem::herdr: return text("companion.assembly.bridge.herdr_missing", {herdrSocketPath()});
    case Ecosystem::opencode:
      for (const auto& status : statuses) {
        if (status.eco != Ecosystem::opencode) continue;
        const auto* installed = std::get_if<connector::DiscoveryState::Installed>(&status.state.value);
        if (installed && installed->detail.starts_with("auth-required")) {
          return passwordStored ? credentialRejectedNote() : text("companion.assembly.bridge.opencode_awaiting_password");
        }
        break;
      }
      return text("companion.assembly.bridge.opencode_unhealthy");
  }
  return {};
}

std::shared_ptr<connector::HerdrPaneServing> BridgeAssembly::herdrPaneServer() {
  return std::make_shared<HerdrPaneServer>(parts_.executor, parts_.clock, herdrSocketPath());
}

support::Task<BridgeOutcome> BridgeAssembly::assemble(Ecosystem eco, HostPageSignals signals, SyncLogger syncLogger,
                                                      VersionSkewSink versionSkew) {
  // Each bridge (its connection, tunnel and probes) lives on a strand of its
  // own over the work threads, whoever asks for it.
  const support::Executor strand = boost::asio::make_strand(parts_.executor);
  auto self = shared_from_this();
  auto body = [self, strand, eco, signals, syncLogger, versionSkew]() {
    return self->assembleHere(strand, eco, signals, syncLogger, versionSkew);
  };
  BridgeOutcome outcome = co_await support::onExecutor(strand, std::move(body));
  co_return outcome;
}

support::Task<BridgeOutcome> BridgeAssembly::assembleHere(support::Executor strand, Ecosystem eco, HostPageSignals signals,
                                                          SyncLogger syncLogger, VersionSkewSink versionSkew) {
  std::shared_ptr<domain::HostConnection> connection;
  std::optional<opencode::OpenCodeAssembly> openCode;
  std::string skip;
  switch (eco) {
    case Ecosystem::happy: {
      const auto [socket, token] = happyEndpoints();
      auto made = happy::AgentSocketHostConnection::makeIfPresent(strand, socket, token, parts_.fileExists, {}, parts_.clock);
      if (made.connection) {
        connection = made.connection;
      } else {
        skip = happyMissingNote();
      }
      break;
    }
    case Ecosystem::paseo: {
      domain::HostDescriptor descriptor;
      descriptor.id = support::Uuid::random().text();
      descriptor.name = "Paseo";
      descriptor.payload = domain::pairing::DirectWebSocket{std::string(connector::PaseoDaemonContract::directEndpoint)};
      descriptor.requiresEncryption = false;
      paseo::PaseoBridgeEnvironment environment{strand, parts_.clock, nullptr};
      connection = paseo::PaseoBridge::make(descriptor, domain::SyncBudgetPolicy::production, kPaseoMaxEncodedRequestBytes,
                                            environment);
      break;
    }
    case Ecosystem::herdr: {
      const std::string path = herdrSocketPath();
      if (!parts_.fileExists(path)) {
        skip = skipNote(Ecosystem::herdr, {}, false);
        break;
      }
      connection = herdr::HerdrHostConnection::forLocalSocket(strand, path, parts_.clock);
      break;
    }
    case Ecosystem::opencode: {
      const std::uint16_t port = drillOpenCodePort(parts_.arguments).value_or(kDefaultOpenCodePort);
      const connector::OpenCodeHealthProber prober(std::string(connector::OpenCodeHealthProber::defaultBaseURL), {port},
                                                   connector::OpenCodeHealthProber::defaultProbeTimeout, nullptr,
                                                   parts_.clock);
      const connector::EcosystemProbeResult probed = co_await prober.probe();
      const auto* installed = std::get_if<connector::EcosystemProbeResult::Installed>(&probed.value);
      if (!installed) {
        skip = text("companion.assembly.bridge.opencode_unhealthy");
        break;
      }
      opencode::OpenCodeAssemblyOptions options;
      options.port = port;
      options.clock = parts_.clock;
      options.requiresCredential = installed->detail.starts_with("auth-required");
      if (options.requiresCredential) {
        options.storedPassword = parts_.openCodeCredentials.storedPassword();
        if (!options.storedPassword) {
          skip = text("companion.assembly.bridge.opencode_awaiting_password");
          break;
        }
      }
      const bool withPassword = options.requiresCredential;
      std::optional<opencode::OpenCodeAssembly> made = co_await opencode::assembleOpenCode(strand, std::move(options));
      if (!made) {
        // With a stored password, the server refused it; otherwise it went away.
        skip = withPassword ? credentialRejectedNote() : text("companion.assembly.bridge.opencode_unhealthy");
        break;
      }
      if (syncLogger) {
        made->connection->setSyncDiagnostic([syncLogger](std::string event, std::map<std::string, std::string> fields) {
          syncLogger(event, fields);
        });
      }
      openCode = std::move(*made);
      connection = openCode->connection;
      break;
    }
  }
  if (!connection) co_return BridgeOutcome{skip};

  auto paseoBridge = std::dynamic_pointer_cast<paseo::PaseoBridge>(connection);
  if (paseoBridge && versionSkew) paseoBridge->setOnDaemonVersionSkew(versionSkew);
  installHostPage(signals, eco, connection);
  auto tunnel = co_await connector::BridgeTunnel::make(strand, parts_.clock, connection, syncLogger);

  AssembledBridge built;
  built.bridge = makeBridgeHandle(tunnel);
  if (paseoBridge) {
    auto source = std::make_shared<PaseoCreationSourcing>(paseoBridge);
    built.creationSource = source;
    built.resolver = source;
  } else if (openCode) {
    built.creationSource = std::make_shared<OpencodeCreationSourcing>(openCode->connection, openCode->creation);
  } else if (eco == Ecosystem::happy) {
    built.creationSource = happyCreationSource(connection);
  }
  if (auto* timeline = connection->timelineSource()) {
    built.historySource = std::shared_ptr<domain::TimelineSource>(connection, timeline);
  }
  co_return BridgeOutcome{std::move(built)};
}

support::Task<std::set<Ecosystem>> BridgeAssembly::enabledCaps(const connector::EcosystemDiscovering& discovery,
                                                              connector::BridgingPreferencesStoring& bridging,
                                                              std::vector<Ecosystem> admitted) {
  const auto statuses = co_await discovery.discover();
  const auto installed = connector::capsProjection(statuses);
  const auto stored = bridging.bridgingEnabled();
  std::set<Ecosystem> enabled;
  for (Ecosystem eco : admitted) {
    auto found = installed.find(eco);
    if (found == installed.end() || !found->second) continue;
    auto switched = stored.find(eco);
    if (switched == stored.end() || switched->second) enabled.insert(eco);
  }
  co_return enabled;
}

support::Task<BridgeAssembly::Bridges> BridgeAssembly::makeBridges(std::set<Ecosystem> enabled, std::vector<Ecosystem> admitted,
                                                                   HostPageSignals signals, SyncLogger syncLogger,
                                                                   VersionSkewSink versionSkew) {
  Bridges out;
  for (Ecosystem eco : admitted) {
    if (!enabled.contains(eco)) continue;
    BridgeOutcome outcome = co_await assemble(eco, signals, syncLogger, versionSkew);
    if (auto* note = std::get_if<std::string>(&outcome.value)) {
      out.notes.push_back(*note);
      continue;
    }
    out.bridges.emplace(eco, std::get<AssembledBridge>(std::move(outcome.value)));
  }
  co_return out;
}

}  // namespace varn::app
