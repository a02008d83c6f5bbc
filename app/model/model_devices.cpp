// Sync projections, listener devices, the host directory and its
// broadcast, revocation, removal of this computer and diagnostics.
#include "app/model/connector_app_model.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

#include "app/model/model_internal.h"
#include "connector/discovery/ecosystem_admission.h"
#include "connector/model/data_plane_changes.h"
#include "connector/model/thread_catalog_facts_wire.h"
#include "observability/file_system.h"
#include "observability/log_exporter.h"
#include "observability/log_record.h"
#include "observability/log_store.h"
#include "support/actor.h"
#include "support/error.h"
#include "support/scope_exit.h"
#include "support/json_library.h"

namespace varn::app {

using namespace model_detail;

namespace {

// The numeric code and domain of a failure, for the "code"/"domain" fields.
std::map<std::string, std::string> errorFields(const std::exception_ptr& error) {
  // These values remain for a failure of any other type, so both fields are present in the result
  // in each case.
  std::string code = "0";
  std::string domain = "unknown";
  try {
    // Thrown again to sort it by type. The pointer must not be null, which is why callers test it
    // first or pass std::current_exception() from inside a catch block.
    std::rethrow_exception(error);
  } catch (const std::system_error& e) {
    code = std::to_string(e.code().value());
    domain = e.code().category().name();
  } catch (const support::Error& e) {
    domain = e.domain();
    code = std::to_string(e.value());
  } catch (...) {
    // Any other failure keeps the unknown code and domain.
  }
  return {{"code", code}, {"domain", domain}};
}
}  // namespace

void ConnectorAppModel::refreshSyncProjections() {
  engineState_ = parts_.engine->state();
  caps_ = parts_.engine->currentCaps();
  // With an enabled listener devices_ belongs to refreshIrohDevices(), and copying the engine's
  // list here would overwrite what the listener reported.
  if (!(parts_.listener && parts_.listener->enabled())) devices_ = engineDevices_;
  for (Ecosystem eco : connector::allEcosystems) {
    auto it = provisioningStates_.find(eco);
    if (it == provisioningStates_.end()) continue;
    // An ecosystem missing from the capabilities counts as not capable.
    const bool capable = caps_.contains(eco) && caps_.at(eco);
    const auto& value = it->second.value;
    // A row that is running or waiting for authorization becomes active once the capability is
    // there, and an active row disappears when it goes. A failed row stays in both cases, so the
    // failure remains visible.
    if (capable && (std::holds_alternative<ProvisioningRowState::Running>(value) ||
                    std::holds_alternative<ProvisioningRowState::PendingAuth>(value))) {
      it->second = ProvisioningRowState{ProvisioningRowState::Active{}};
    } else if (!capable && std::holds_alternative<ProvisioningRowState::Active>(value)) {
      // Erasing is fine inside this loop because it walks the fixed list of ecosystems and not the
      // map. Neither it nor value is used afterwards.
      provisioningStates_.erase(it);
    }
  }
  publish();
  syncFlowStates();
}

support::Task<void> ConnectorAppModel::refreshIrohDevices() {
  auto listener = parts_.listener;
  if (!listener || !listener->hasPairedDeviceAccess()) co_return;
  // Counted up before the await, so that an older load still under way finds itself outdated when
  // it returns.
  const std::int64_t generation = ++deviceRefreshGeneration_;
  std::vector<connector::DeviceRecord> devices;
  std::exception_ptr failure;
  try {
    devices = co_await listener->pairedDevices();
  } catch (const boost::system::system_error& e) {
    // Cancellation goes on to the caller. Other failures are logged below, and devices_ keeps the
    // last list that was loaded.
    if (support::isCancellation(e)) throw;
    failure = std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logRecord(kWarning, "iroh.pairing", "deviceInventoryFailed", std::nullopt, errorFields(failure));
    co_return;
  }
  // A newer load (or a revocation) ran meanwhile: this answer is older than
  // what the panes show.
  if (generation != deviceRefreshGeneration_) co_return;
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (cancelled) co_return;
  // An unchanged list is not published, so repeated polling does not wake the observer for
  // nothing.
  if (devices == devices_) co_return;
  devices_ = std::move(devices);
  publish();
}

support::Task<void> ConnectorAppModel::refreshListenerDevices() {
  // Callers share one listing while it runs. It is a task of its own, so a caller whose wait is
  // bounded can leave it, and its result still reaches devices_ later.
  if (!devicesListing_ || devicesListing_->isDone()) {
    std::weak_ptr<ConnectorAppModel> weak = weak_from_this();
    devicesListing_ = support::spawn(parts_.executor, [weak]() -> support::Task<void> {
      if (const std::shared_ptr<ConnectorAppModel> self = weak.lock()) co_await self->refreshIrohDevices();
    });
  }
  co_await withinSecretsWait(*devicesListing_);
}

support::Task<std::vector<domain::CompanionHostEntry>> ConnectorAppModel::currentDirectory() {
  (void)parts_.engine->currentCaps();
  std::map<Ecosystem, domain::ConnectionState> tunnelStates;
  std::map<Ecosystem, std::string> notes;
  for (Ecosystem eco : connector::allEcosystems) {
    auto it = tunnels_.find(eco);
    if (it != tunnels_.end()) {
      // Copied before the await: while this coroutine is suspended tunnels_ may change, which
      // could invalidate the iterator. The copy stays valid and is all that is used.
      auto bridge = it->second;
      tunnelStates[eco] = co_await bridge->connectionState();
    } else {
      // Each ecosystem gets either a tunnel state or a note that tells why it has no tunnel, not
      // both.
      notes[eco] = parts_.assembly->skipNote(eco, statuses_, openCodeSeeded_);
    }
  }
  // Statuses and bridging preferences are read only here, after the awaits, so the snapshot takes
  // their values as of now and not as of the start.
  co_return connector::DirectoryProjector::snapshot(connector::capsProjection(statuses_), bridgingEnabled_, tunnelStates,
                                                    notes);
}

support::Task<void> ConnectorAppModel::broadcastDirectoryChangesIfNeeded() {
  auto current = co_await currentDirectory();
  if (parts_.engine->usesCloudRelay()) {
    // Over the cloud relay the whole directory is handed over at each call, and lastDirectory_ is
    // neither read nor changed.
    co_await parts_.engine->setHostSetupDirectory(std::move(current));
    co_return;
  }
  // The first call only records the starting point for later comparisons and broadcasts nothing.
  if (!lastDirectory_) {
    lastDirectory_ = std::move(current);
    co_return;
  }
  auto changes = connector::DirectoryProjector::changes(*lastDirectory_, current);
  if (changes.upsert.empty() && changes.remove.empty()) co_return;
  support::Bytes payload;
  try {
    payload = connector::DataPlaneCodec::encodeDirectory(
        connector::directory_message::HostsChanged{std::move(changes.upsert), std::move(changes.remove)});
  } catch (...) {
    logCaught("ConnectorAppModel.broadcastDirectoryChanges", std::current_exception());
    // lastDirectory_ keeps its old value here, so the next call finds the same differences and
    // tries them again.
    co_return;
  }
  std::vector<support::Bytes> payloads{std::move(payload)};
  co_await parts_.engine->broadcastSealed(std::move(payloads));
  // Moved on only after the broadcast has returned. If that throws, the changes are still pending
  // for the next call.
  lastDirectory_ = std::move(current);
}

support::Task<void> ConnectorAppModel::revoke(connector::DeviceRecord device) {
  const std::string id = device.deviceID();
  auto listener = parts_.listener;
  if (listener && listener->enabled()) {
    // The ID goes in before the first await, so a second call for the same device finds it and
    // returns. Every way out of this branch has to erase it again, or the device could not be
    // revoked any more.
    if (!revokingDeviceIDs_.insert(id).second) co_return;  // one revocation of a device at a time
    publish();
    std::exception_ptr failure;
    try {
      co_await listener->revokePairedDevice(device);
    } catch (...) {
      failure = std::current_exception();
    }
    if (support::isCancellation(failure)) {
      // Cancelled, not failed: the row leaves its progress and shows no
      // failure; the next load says whether the device is still paired.
      revokingDeviceIDs_.erase(id);
      publish();
      std::rethrow_exception(failure);
    }
    if (failure) {
      logRecord(kWarning, "iroh.pairing", "deviceRevocationFailed", std::nullopt, errorFields(failure));
      // The device stays in devices_, and with its ID gone from revokingDeviceIDs_ the user can
      // try again.
      deviceRevocationFailed_ = true;
    } else {
      // Makes a device load that began before the revocation outdated, so that its answer cannot
      // bring the removed row back.
      ++deviceRefreshGeneration_;
      std::erase_if(devices_, [&](const connector::DeviceRecord& record) { return record.deviceID() == id; });
    }
    revokingDeviceIDs_.erase(id);
    publish();
    co_return;
  }
  co_await readStores(StoresRead::afterAction);  // what the store holds now decides
  if (happySeeded_) {
    // Sent before the engine revokes the device, while the device still counts among the engine's
    // own. broadcastSealed() is given no recipient, so the message names the device it is meant
    // for.
    nlohmann::json wipe = {{"v", 1}, {"kind", "credentialWipe"}, {"eco", "happy"}, {"deviceID", id}};
    const std::string text = wipe.dump();
    std::vector<support::Bytes> payloads{support::Bytes(text.begin(), text.end())};
    co_await parts_.engine->broadcastSealed(std::move(payloads));
  }
  const bool complete = co_await parts_.engine->revoke(id);
  if (!complete) {
    // The device is revoked here; the relay's record of it is written on a later attempt.
    logRecord(kWarning, "iroh.pairing", "deviceRevocationIncomplete", std::nullopt, {{"deviceID", id}});
  }
  refreshSyncProjections();
}

support::Task<bool> ConnectorAppModel::removeThisMacFromVarnTolm() {
  // One removal at a time; after a failed one the user may try again.
  if (removalInFlight_) co_return false;
  // Set before the first await, so that a second call returns false at once. The failing and
  // cancelled exits clear it. After a success it stays set, and no further removal starts.
  removalInFlight_ = true;
  // The engine ends only once the relay has let this computer go: a removal
  // that fails there leaves it serving (a stopped engine cannot start again
  // in this process). Meanwhile it takes no new device.
  parts_.engine->rejectNewHellos();
  std::exception_ptr failure;
  try {
    // Deregistration signs with the connector's key, which the stores hold.
    auto removal = parts_.removal;
    auto deregistration = [removal]() { return removal->deregister(); };
    // What deregister() throws is kept in failure and sorted after the catch block, where
    // cancellation, a relay that has already let go and a real failure part ways.
    co_await support::onExecutor(parts_.secretsExecutor.value_or(parts_.executor), std::move(deregistration));
  } catch (...) {
    failure = std::current_exception();
  }
  if (support::isCancellation(failure)) {
    // Cancelled, not failed: this computer stays as it was, and takes new
    // devices again.
    parts_.engine->acceptNewHellos();
    removalInFlight_ = false;
    std::rethrow_exception(failure);
  }
  bool gone = false;
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const RelayEnrollmentError& e) {
      // This rejection means that the relay no longer knows this computer, which is what the
      // removal wanted, so it goes on as after a success. An absent code compares unequal to the
      // text and counts as a real failure.
      if (e.kind == RelayEnrollmentErrorKind::deregisterRejected && e.code == "device_gone") {
        gone = true;
        std::map<std::string, std::string> fields{{"status", std::to_string(e.status)}};
        if (e.reason) fields["reason"] = *e.reason;
        logRecord(kInfo, "relay.enroll", "relay already dropped this Mac; deleting local identity", "connectorDeregister",
                  fields);
      } else {
        logRecord(kError, "relay.enroll", "relay deregister failed", "connectorDeregister", {{"detail", e.what()}});
      }
    } catch (const std::exception& e) {
      logRecord(kError, "relay.enroll", "relay deregister failed", "connectorDeregister", {{"detail", e.what()}});
    } catch (...) {
      logRecord(kError, "relay.enroll", "relay deregister failed", "connectorDeregister", {{"detail", "unknown error"}});
    }
    if (!gone) {
      // The engine was not stopped, so it goes back to taking new devices and the removal can be
      // tried again.
      parts_.engine->acceptNewHellos();
      removalInFlight_ = false;
      co_return false;
    }
  }
  // The relay has let go: the engine ends, then the local identity goes.
  co_await parts_.engine->stop();
  try {
    co_await withStores([this] { parts_.removal->deleteLocalIdentity(); });
  } catch (...) {
    logRecord(kError, "relay.enroll", "local machine manifest delete failed", "connectorDeregister",
              errorFields(std::current_exception()));
    // Trying again deletes what is left (the relay answers that the
    // computer is gone); the stopped engine stays stopped: say so.
    appendAssemblyNote(text("companion.assembly.removal_failed"));
    // The next attempt runs through all steps again: the relay's "device_gone" sets gone, and the
    // deletion gets its second chance. New hellos are not accepted again here, because the engine
    // has been stopped.
    removalInFlight_ = false;
    co_return false;
  }
  if (gone) {
    logRecord(kInfo, "relay.enroll", "local identity deleted after device_gone", "connectorDeregister", {});
  } else {
    logRecord(kInfo, "relay.enroll", "relay deregister succeeded; local identity deleted", "connectorDeregister", {});
  }
  // Comes after the last log record, since the hook may end the process. Without a hook the caller
  // just gets true.
  if (parts_.terminate) parts_.terminate();
  co_return true;
}

support::Task<void> ConnectorAppModel::flushLogs() {
  auto sink = parts_.fileLogSink ? parts_.fileLogSink : parts_.logSink;
  if (!sink) co_return;
  // The sink may report completion before this coroutine waits on the stream. The buffer of one
  // keeps that single signal, so that it is not lost and the wait does not hang.
  auto [stream, input] = support::makeAsyncStream<bool>(support::StreamBuffering::newest(1));
  sink->flush([input = input] {
    input.yield(true);
    input.finish();
  });
  co_await stream.next();
}

namespace {

std::filesystem::path writeDiagnosticsPackage(const std::vector<std::string>& files,
                                              const observability::DiagnosticSnapshot& snapshot,
                                              const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  // A bare file name has an empty parent path, and the scratch folder then goes into the current
  // directory.
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  // mkdtemp() replaces the six X characters in place, so it needs a writable buffer, and
  // afterwards pattern holds the real name. The folder lies beside the target because a rename
  // works only within one file system.
  std::string pattern = (folder / ".varn-kiv-diagnostics-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    support::raise(observability::FileError::createDirectoryFailed,
                   folder.string() + ": " + std::error_code(errno, std::generic_category()).message());
  }
  const fs::path scratch = pattern;
  // Runs on each way out, also when something below raises. Its own error is ignored, so that
  // failing to tidy up does not spoil a finished export or hide the real error.
  const support::ScopeExit removeScratch([&scratch] {
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
  });
  const fs::path made = observability::LogExporter::exportDiagnostics(files, snapshot, scratch.string());
  std::error_code error;
  // The package is built completely in the scratch folder and then moved, so no half-written
  // package appears under the target name. An existing file of that name is replaced.
  fs::rename(made, file, error);
  if (error) support::raise(observability::FileError::writeFailed, file.string() + ": " + error.message());
  return file;
}

}  // namespace

support::Task<std::filesystem::path> ConnectorAppModel::exportDiagnosticsPackage(std::filesystem::path file) {
  observability::DiagnosticSnapshot snapshot;
  snapshot.exportedAt = parts_.clock->now();
  snapshot.appVersion = parts_.appVersion.value_or("unknown");
  snapshot.osVersion = parts_.osVersion;
  for (Ecosystem eco : connector::allEcosystems) {
    const connector::EcosystemStatus* first = nullptr;
    for (const auto& status : statuses_) {
      if (status.eco == eco) {
        first = &status;
        break;
      }
    }
    std::string state;
    // The order decides which state is reported: not installed comes before disabled, and disabled
    // before health. A switched-off ecosystem that is also unhealthy is reported as "disabled",
    // and one without a preference entry counts as enabled.
    if (!first || !std::holds_alternative<connector::DiscoveryState::Installed>(first->state.value)) {
      state = "notInstalled";
    } else if (bridgingEnabled_.contains(eco) && !bridgingEnabled_.at(eco)) {
      state = "disabled";
    } else {
      state = !first->healthy ? "unknown" : (*first->healthy ? "healthy" : "unhealthy");
    }
    snapshot.hosts.push_back({std::string(support::rawValue(eco)), "companion-eco", state});
  }
  auto files = parts_.currentLogFiles ? parts_.currentLogFiles() : std::vector<std::string>{};
  // The lambda owns the file list, the snapshot and the target path, so the slow work on the file
  // executor does not touch the model's state, which was all read above.
  auto write = [files = std::move(files), snapshot = std::move(snapshot),
                file = std::move(file)]() -> support::Task<std::filesystem::path> {
    co_return writeDiagnosticsPackage(files, snapshot, file);
  };
  co_return co_await support::onExecutor(parts_.fileExecutor.value_or(parts_.executor), std::move(write));
}

}  // namespace varn::app
