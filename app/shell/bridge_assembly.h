#pragma once
// Which agent-tool ecosystems get a bridge, and building one: the host
// connection, its callbacks, the host page signals, the bridge tunnel, the
// thread-creation source and the history source. An ecosystem that cannot
// be bridged is never an error: it gets a localised skip note, and the
// launch goes on with the others (happy, paseo, herdr, opencode order).
//
// The four: the Happy agent daemon's connection, the Paseo daemon's bridge,
// herdr's read-only host over its local socket, and the opencode server's
// connection (its password checked first when it asks for one). Each bridge
// lives on a strand of its own over the work threads.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/model/connector_app_model.h"
#include "app/shell/launch_arguments.h"

namespace varn::connector {
class BridgingPreferencesStoring;
}
namespace varn::domain {
class HostConnection;
}

namespace varn::app {

class BridgeAssembly final : public BridgeAssembling, public std::enable_shared_from_this<BridgeAssembly> {
 public:
  struct Parts {
    // The work threads; each bridge gets a strand of its own over them.
    support::Executor executor;
    std::shared_ptr<support::Clock> clock;
    LaunchArguments arguments;
    Texts texts;
    OpenCodeCredentialWriting openCodeCredentials;
    std::function<bool(const std::string&)> fileExists;  // default: the file system
  };
  explicit BridgeAssembly(Parts parts);

  support::Task<BridgeOutcome> assemble(Ecosystem eco, HostPageSignals signals, SyncLogger syncLogger,
                                        VersionSkewSink versionSkew) override;
  std::string skipNote(Ecosystem eco, const std::vector<connector::EcosystemStatus>& statuses,
                       bool passwordStored) override;
  std::string credentialRejectedNote() override;
  std::string happyMissingNote() override;
  std::shared_ptr<connector::HerdrPaneServing> herdrPaneServer() override;

  // The ecosystems to bridge at launch: installed, admitted, and not
  // switched off in the stored preferences.
  static support::Task<std::set<Ecosystem>> enabledCaps(const connector::EcosystemDiscovering& discovery,
                                                        connector::BridgingPreferencesStoring& bridging,
                                                        std::vector<Ecosystem> admitted);
  struct Bridges {
    std::map<Ecosystem, AssembledBridge> bridges;
    std::vector<std::string> notes;  // in ecosystem order
  };
  support::Task<Bridges> makeBridges(std::set<Ecosystem> enabled, std::vector<Ecosystem> admitted, HostPageSignals signals,
                                     SyncLogger syncLogger, VersionSkewSink versionSkew);

  // Wires the host page signals into one connection's own callbacks (Paseo's
  // projects, catalog and providers, the Happy daemon's project ids); its
  // state handler already set keeps running first, then the signal's.
  static void installHostPage(const HostPageSignals& signals, Ecosystem eco,
                              const std::shared_ptr<domain::HostConnection>& connection);

  // "--herdr-socket" when absolute, else herdr's default socket.
  std::string herdrSocketPath() const;
  // "--happy-socket" and "--happy-token-file", both absolute, or none.
  static std::optional<std::pair<std::string, std::string>> drillHappyEndpoints(const LaunchArguments& arguments);
  // "--opencode-port" as a port from 1 to 65535 (a leading "+" allowed), or none.
  static std::optional<std::uint16_t> drillOpenCodePort(const LaunchArguments& arguments);
  // $VARNTOLM_HAPPY_SERVER when set and not empty, else the product's Happy service.
  static std::string happyServer();
  static constexpr std::string_view defaultHappyServer = "https://happy.varntolm.app";

 private:
  support::Task<BridgeOutcome> assembleHere(support::Executor strand, Ecosystem eco, HostPageSignals signals,
                                            SyncLogger syncLogger, VersionSkewSink versionSkew);
  std::string text(std::string_view key, std::vector<std::string> args = {}) const;
  std::pair<std::string, std::string> happyEndpoints() const;

  Parts parts_;
};

}  // namespace varn::app
