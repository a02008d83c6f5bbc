#pragma once
// The parts of the companion whose libraries are not in the tree yet, one
// function each, so that each is plugged in at one place when it lands. What
// each answers today is the companion's whole behaviour without that part:
//
// - key stores: the connector has no keys, so no device can pair and none is
//   listed; the push signing key, the machine identity and the organisation
//   state come with them;
// - engine pairing: hellos are not answered (no device can pair without keys);
// - device streams: no per-device streams exist; the host-setup state keeps
//   its documents and has no subscribers;
// - control socket: `connector.sock` is held (one instance per socket, which
//   is what keeps a second instance out) and every connection is closed at
//   once; no semantic forwards are ever pending;
// - Kiv peer listener: none (a disabled listener: the panes offer no
//   pairing code); the identity install fails with "identityImportFailed";
// - herdr and opencode bridges: a skip note saying so, and no pane server.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/model/model_ports.h"
#include "app/shell/launch_arguments.h"
#include "connector/engine/engine_config.h"
#include "connector/transport/relay_registration.h"

namespace varn::observability {
class LogSink;
}

namespace varn::connector {
class DeviceKeyStoring;
class HerdrPaneServing;
}  // namespace varn::connector

namespace varn::domain {
class HostConnection;
}

namespace varn::app {

// --- key stores ---------------------------------------------------------------------------------
struct KeyStores {
  std::shared_ptr<connector::DeviceKeyStoring> engineStore;
  std::shared_ptr<AppKeyStore> appStore;
  // The connector's signing key for deregistration; throws without one.
  std::function<connector::SignKeyPair()> signingKeyPair;
  // Removes the listener's and the connector's keys (after the manifest).
  std::function<void()> deleteKeys;
  std::function<std::vector<connector::OrgStateEntry>()> orgState;
};
KeyStores makeKeyStores(const InstanceLayout& layout, std::shared_ptr<observability::LogSink> log);

// --- engine parts -------------------------------------------------------------------------------
// Sets the engine's pairing, device-stream and control-socket makers.
void fillPendingEngineParts(connector::EngineParts& parts, std::shared_ptr<observability::LogSink> log);

// --- control socket -------------------------------------------------------------------------------
std::shared_ptr<ControlSocketPort> makeControlSocket(support::Executor executor, std::filesystem::path socketPath,
                                                     std::shared_ptr<observability::LogSink> log);

// --- Kiv peer listener ------------------------------------------------------------------------------
std::shared_ptr<KivListener> makeKivListener(const InstanceLayout& layout, std::shared_ptr<observability::LogSink> log);
IdentityInstallResult installListenerIdentity(const LaunchArguments& arguments);

// --- herdr and opencode -------------------------------------------------------------------------------
struct ConnectionOrNote {
  std::shared_ptr<domain::HostConnection> connection;
  std::string note;  // when there is no connection
};
ConnectionOrNote makeHerdrConnection(const std::string& socketPath, const Texts& texts);
std::shared_ptr<connector::HerdrPaneServing> makeHerdrPaneServer(const std::string& socketPath);
// The opencode server at `baseURL` (its password verified first when it has
// one): the note "companion.assembly.bridge.opencode_rejected" when the
// password is refused.
ConnectionOrNote makeOpenCodeConnection(const std::string& baseURL, const std::string& password, const Texts& texts);

}  // namespace varn::app
