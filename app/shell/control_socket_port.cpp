#include "app/shell/control_socket_port.h"

#include "app/model/pairing_failure.h"
#include "app/shell/composition_root.h"
#include "app/shell/kiv_listener_assembly.h"
#include "connector/control/control_socket_server.h"
#include "identity/keychain_thread.h"
#include "peer-listener/kiv_iroh_projects.h"
#include "store/tolm_store.h"
#include "support/error.h"
#include "support/task_handle.h"

namespace varn::app {

namespace {

class ServerPort final : public ControlSocketPort {
 public:
  explicit ServerPort(std::shared_ptr<connector::ControlSocketServer> server) : server_(std::move(server)) {}
  ~ServerPort() override { server_->stop(); }

  void loadFixedReadBudgetTrial() override { server_->loadFixedReadBudgetTrial(); }
  // The composition root starts the socket before the start waits for the
  // keyring; the model's start then finds it listening, or meets the
  // failure of that start again (it is not tried, nor said, twice).
  support::Task<void> start() override {
    if (stopped_) co_return;
    if (failure_) std::rethrow_exception(failure_);
    if (server_->isListening()) co_return;
    try {
      server_->start();
    } catch (...) {
      failure_ = std::current_exception();
      throw;
    }
    co_return;
  }
  void stop() override {
    stopped_ = true;
    server_->stop();
  }

  void setShellStateProvider(std::function<support::Task<std::optional<ShellState>>()> provider) override {
    if (!provider) {
      server_->setShellStateProvider(nullptr);
      return;
    }
    server_->setShellStateProvider(
        [provider = std::move(provider)]() -> support::Task<std::optional<connector::SemanticShellStatePayload>> {
          std::optional<ShellState> state = co_await provider();
          if (!state) co_return std::nullopt;
          co_return connector::SemanticShellStatePayload{state->relay, state->enrolled, state->assemblyNote,
                                                         state->flowStates, state->provisioningStates};
        });
  }
  void setWindowOpener(std::function<support::Task<std::string>(std::string)> opener) override {
    server_->setWindowOpener(std::move(opener));
  }

 private:
  std::shared_ptr<connector::ControlSocketServer> server_;
  std::exception_ptr failure_;  // the first start's, on the main executor
  bool stopped_ = false;        // on the main executor
};

}  // namespace

std::shared_ptr<ControlSocketPort> controlSocketPort(std::shared_ptr<connector::ControlSocketServer> server) {
  return std::make_shared<ServerPort>(std::move(server));
}

void fillListenerHooks(connector::ControlSocketServer::Wiring& wiring,
                       const std::shared_ptr<CompanionKivListener>& listener, std::shared_ptr<support::Clock> clock) {
  std::shared_ptr<peer_listener::KivIrohProjects> projects = listener->projects();
  // A request to pair asks again, as the pairing pane's ↻ does: the keyring
  // (the run's answer set aside) and a listener whose start failed. It
  // answers the code on show while that is valid (one code at a time).
  wiring.issuePairingCode = [listener, projects, clock]() -> support::Task<connector::IssuedPairingCode> {
    identity::askKeyringAgain();
    projects->startPairing();
    const support::Instant began = clock->monotonicNow();
    // The executor first, on a statement of its own: a temporary beside a
    // co_await in one expression is destroyed twice by g++ 12.
    const support::Executor executor = co_await boost::asio::this_coro::executor;
    const support::ScopedTask<PairInvitation> request(
        support::spawn(executor, [listener]() { return listener->currentInvitation(); }));
    while (true) {
      std::optional<PairInvitation> payload =
          co_await support::withTimeout(*clock, std::chrono::milliseconds(250), request.handle().value());
      if (payload) co_return connector::IssuedPairingCode{std::move(payload->payload), payload->expiresAt};
      const identity::KeyringActivity keyring = identity::keyringActivity();
      const bool starting = projects->status().state == peer_listener::KivListenerState::starting;
      if (starting && (keyring.asking || keyring.prompting) && clock->monotonicNow() - began >= keyringStartDeadline) {
        throw connector::PairingWaitsForKeyring(keyring.prompting);
      }
    }
  };
  wiring.readPairInviteStatus = [projects](std::string id) -> support::Task<connector::PairInviteState> {
    peer_listener::InviteStatus status = co_await projects->invitationStatus(std::move(id));
    co_return connector::PairInviteState{std::string(support::rawValue(status.state)), status.expires};
  };
  std::weak_ptr<CompanionKivListener> weak = listener;
  connector::PairedDeviceOperations devices;
  // A listener that never came to its paired devices (it could not start)
  // has paired none, as the devices pane says.
  devices.list = [weak, clock]() -> support::Task<std::vector<connector::DeviceRecord>> {
    auto listener = weak.lock();
    if (!listener) support::raise(store::TolmError::controlUnavailable, "the Kiv listener is gone");
    if (!listener->hasPairedDeviceAccess()) co_return std::vector<connector::DeviceRecord>{};
    // The listener's store is the keyring's: waited for as long as the start waits for it.
    const support::Executor executor = co_await boost::asio::this_coro::executor;
    const support::TaskHandle<std::vector<connector::DeviceRecord>> listing =
        support::spawn(executor, [listener]() { return listener->pairedDevices(); });
    std::optional<std::vector<connector::DeviceRecord>> records =
        co_await support::withTimeout(*clock, keyringStartDeadline, listing.value());
    if (!records) support::raise(store::TolmError::controlUnavailable, "the keyring did not answer in time");
    co_return std::move(*records);
  };
  devices.revoke = [weak](connector::DeviceRecord device) -> support::Task<void> {
    auto listener = weak.lock();
    if (!listener) support::raise(store::TolmError::controlUnavailable, "the Kiv listener is gone");
    co_await listener->revokePairedDevice(std::move(device));
  };
  wiring.pairedDevices = std::move(devices);
  wiring.listenerState = [weak]() -> connector::ListenerEntry {
    auto listener = weak.lock();
    if (!listener) return connector::ListenerEntry{"stopped", std::nullopt, std::nullopt};
    KivListenerReport report = listener->status();
    return connector::ListenerEntry{std::move(report.state), std::move(report.lastFailure), std::nullopt};
  };
}

connector::ControlSentences controlSentences(
    std::function<std::string(std::string_view key, std::vector<std::string> args)> texts) {
  if (!texts) return {};
  connector::ControlSentences sentences;
  sentences.pairingUnavailable = [texts](const std::optional<std::string>& listenerFailure) {
    PairingFailureSentence sentence = pairingFailureSentence(listenerFailure);
    return texts(sentence.key, std::move(sentence.arguments));
  };
  sentences.noWindow = [texts] { return texts("companion.control.no_window", {}); };
  sentences.unknownWindow = [texts](const std::string& window, const std::vector<std::string>& windows) {
    std::string names;
    for (const std::string& name : windows) names += (names.empty() ? "" : ", ") + name;
    return texts("companion.control.unknown_window", {window, names});
  };
  sentences.exportRefused = [texts](connector::ExportRefusal refusal, const std::string& path,
                                    const std::string& systemError) {
    const auto failed = [&](std::string_view reason, std::vector<std::string> arguments) {
      return texts("companion.control.export_failed", {path, texts(reason, std::move(arguments))});
    };
    using connector::ExportRefusal;
    switch (refusal) {
      case ExportRefusal::emptyPath: return texts("companion.control.export_empty", {});
      case ExportRefusal::relativePath: return texts("companion.control.export_relative", {path});
      case ExportRefusal::targetExists: return texts("companion.control.export_exists", {path});
      case ExportRefusal::notRegularFile: return texts("companion.control.export_not_file", {path});
      case ExportRefusal::linkedFolder: return texts("companion.control.export_linked_folder", {path});
      case ExportRefusal::noFolder: return failed("companion.control.export_reason.no_folder", {});
      case ExportRefusal::notPermitted: return failed("companion.control.export_reason.not_permitted", {});
      case ExportRefusal::diskFull: return failed("companion.control.export_reason.disk_full", {});
      case ExportRefusal::readOnly: return failed("companion.control.export_reason.read_only", {});
      case ExportRefusal::writeFailed: break;
    }
    return failed("companion.control.export_reason.other", {systemError});
  };
  sentences.busy = [texts] { return texts("companion.control.busy", {}); };
  sentences.badRequest = [texts](connector::BadRequestKind kind, const std::string& key, const std::string& action,
                                 const std::vector<std::string>& actions) {
    using connector::BadRequestKind;
    switch (kind) {
      case BadRequestKind::missingField:
        if (action.empty()) return texts("companion.control.bad_request.missing", {key});
        return texts("companion.control.bad_request.missing_for", {key, action});
      case BadRequestKind::wrongField: return texts("companion.control.bad_request.wrong", {key});
      case BadRequestKind::unknownAction: {
        std::string names;
        for (const std::string& name : actions) names += (names.empty() ? "" : ", ") + name;
        return texts("companion.control.bad_request.unknown_action", {key, names});
      }
      case BadRequestKind::notARequest: break;
    }
    return texts("companion.control.bad_request.unreadable", {});
  };
  sentences.noSuchDevice = [texts](const std::string& id) { return texts("companion.control.no_such_device", {id}); };
  sentences.keyringBusy = [texts](bool prompting, const std::optional<support::Date>& readAt) {
    const std::string key = prompting ? "companion.control.keyring_prompt" : "companion.control.keyring_busy";
    if (!readAt) return texts(key + ".unread", {});
    return texts(key + ".read", {support::formatIso8601(*readAt)});
  };
  sentences.pairingWaitsForKeyring = [texts](bool prompting) {
    return texts(prompting ? "companion.control.pairing_waits_prompt" : "companion.control.pairing_waits_keyring", {});
  };
  sentences.unknownEcosystem = [texts](const std::string& eco) {
    return texts("companion.control.unknown_ecosystem", {eco});
  };
  sentences.unsupportedVersion = [texts](std::int64_t version) {
    return texts("companion.control.unsupported_version", {std::to_string(version)});
  };
  sentences.notStarted = [texts] { return texts("companion.control.not_started", {}); };
  sentences.devicesUnreadable = [texts] { return texts("companion.control.devices_unreadable", {}); };
  sentences.revocationUnfinished = [texts] { return texts("companion.control.revocation_unfinished", {}); };
  sentences.noUpdater = [texts] { return texts("companion.control.no_updater", {}); };
  return sentences;
}

}  // namespace varn::app
