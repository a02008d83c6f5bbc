/*
 * Keeps the collaborators the application installs and passes host-setup frames on to the
 * host-setup state. Some setters replace a value in a cell held here, each cell behind its own
 * lock, while others hand the object straight on to the creation bindings or the push desk. The
 * getters answer by value, so a caller goes on with what it fetched even if a setter runs
 * meanwhile. The host-setup coroutines keep nothing here: they check or encode their input first
 * and then await the host-setup state.
 */
#include "connector/engine/engine_setters.h"

#include "connector/engine/bridging_preferences.h"
#include "connector/engine/contracts/app_services.h"
#include "connector/engine/contracts/device_streams.h"
#include "connector/engine/creation_bindings.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_state.h"
#include "connector/model/data_plane_changes.h"
#include "connector/model/data_plane_replies.h"
#include "connector/push/push_desk.h"
#include "domain/host_protocols.h"
#include "support/json_codec.h"

namespace varn::connector {


void EngineSetters::setHistorySource(Ecosystem eco, std::shared_ptr<domain::TimelineSource> source) {
  historySources_.with([&](auto& sources) {
    // A null source uninstalls. The entry is erased rather than set to null, so an entry that
    // `historySource` finds is a real source.
    if (source) {
      sources[eco] = std::move(source);
    } else {
      sources.erase(eco);
    }
  });
}

std::shared_ptr<domain::TimelineSource> EngineSetters::historySource(Ecosystem eco) const {
  return historySources_.with([&](const auto& sources) -> std::shared_ptr<domain::TimelineSource> {
    // Looked up with `find`, since `operator[]` would insert and the map is const here. The
    // returned pointer shares ownership, so the source outlives a replacement while a caller still
    // uses it.
    auto it = sources.find(eco);
    return it == sources.end() ? nullptr : it->second;
  });
}

void EngineSetters::setCreationOptionsResolver(Ecosystem eco, std::shared_ptr<CreationOptionsResolving> resolver) {
  (void)core_.creation().replaceCreationOptionsResolver(eco, std::move(resolver));
}

void EngineSetters::setHerdrPaneServer(std::shared_ptr<HerdrPaneServing> server) {
  herdrPaneServer_.set(std::move(server));
}

void EngineSetters::setPushStore(std::shared_ptr<PushCapabilityStoring> store) { core_.push().setStore(std::move(store)); }

void EngineSetters::setOrgStateStore(std::shared_ptr<OrgStateStoring> store) { orgStateStore_.set(std::move(store)); }

void EngineSetters::setPushDispatching(std::shared_ptr<PushDispatching> dispatching) {
  core_.push().setDispatching(std::move(dispatching));
}

void EngineSetters::setPushHostKey(std::optional<std::string> key) { core_.push().setHostKey(std::move(key)); }

void EngineSetters::setProvisioningHandler(
    std::function<support::Task<ProvisioningOutcome>(std::string, std::string, support::Bytes)> handler) {
  provisioning_.set(std::move(handler));
}

void EngineSetters::setAuthCredentialHandler(
    std::function<support::Task<void>(std::string, std::string, support::Uuid)> handler) {
  authCredential_.set(std::move(handler));
}

void EngineSetters::setHostSetupAuthHandlers(std::function<support::Task<bool>(std::string, std::string)> decision,
                                             std::function<support::Task<bool>(std::string, std::string)> credential) {
  // Each handler has a cell and a lock of its own, so the two are replaced one after the other,
  // not as one step.
  hostSetupDecision_.set(std::move(decision));
  hostSetupCredential_.set(std::move(credential));
}

ProvisioningHandler EngineSetters::provisioningHandler() const { return provisioning_.get(); }
AuthCredentialHandler EngineSetters::authCredentialHandler() const { return authCredential_.get(); }
HostSetupAnswerHandler EngineSetters::hostSetupDecision() const { return hostSetupDecision_.get(); }
HostSetupAnswerHandler EngineSetters::hostSetupCredential() const { return hostSetupCredential_.get(); }
std::shared_ptr<HerdrPaneServing> EngineSetters::herdrPaneServer() const { return herdrPaneServer_.get(); }
std::shared_ptr<OrgStateStoring> EngineSetters::orgStateStore() const { return orgStateStore_.get(); }

std::map<Ecosystem, bool> EngineSetters::bridgingPreferences() { return core_.bridging()->bridgingEnabled(); }

// --- host setup ----------------------------------------------------------------------------------

support::Task<void> EngineSetters::setHostSetupNeeds(support::Bytes needs) {
  co_await core_.hostSetup()->updateNeeds(std::move(needs));
}

support::Task<void> EngineSetters::setHostSetupDirectory(std::vector<domain::CompanionHostEntry> hosts) {
  support::Bytes directory;
  bool failed = false;
  try {
    // Encoded before anything is awaited: when this throws, the host-setup state is not touched
    // and the directory it was given earlier stands.
    directory = DataPlaneCodec::encodeDirectory(directory_message::HostsSnapshot{std::move(hosts)});
  } catch (const std::exception&) {
    failed = true;
  }
  if (failed) {
    // The counter lives in the state record, so it moves only inside a state-lock section, which
    // ends before the coroutine returns.
    core_.withState([](EngineBox& box) { ++box.stats.badFrames; });
    co_return;
  }
  co_await core_.hostSetup()->updateDirectory(std::move(directory));
}

// A reading of the moment. The device may be gone when the caller acts on it, so
// `publishHostSetupAuth` asks again for each request.
support::Task<bool> EngineSetters::hasCloudSetupDevice() {
  const std::optional<std::string> device = co_await core_.hostSetup()->latestReadyDevice();
  co_return device.has_value();
}

support::Task<void> EngineSetters::publishHostSetupAuth(support::Bytes frame) {
  // Parsed only to route the frame; the bytes sent on are the ones received, not a rewritten copy.
  // A frame that does not parse, or is not an object, is dropped silently.
  const std::optional<support::Json> parsed =
      support::tryDecode([&] { return support::parseJson(support::toString(frame)); });
  if (!parsed || !parsed->is_object()) co_return;
  const support::Json& json = *parsed;
  auto id = json.find("requestID");
  auto kind = json.find("kind");
  // Both fields must be present and be strings before `get<std::string>` reads them below;
  // `"requestID": 7`, for example, ends here.
  if (id == json.end() || !id->is_string() || kind == json.end() || !kind->is_string()) co_return;
  const std::string requestID = id->get<std::string>();
  const std::string kindText = kind->get<std::string>();
  if (kindText == "authRequest") {
    const std::optional<std::string> device = co_await core_.hostSetup()->latestReadyDevice();
    if (!device) co_return;
    // The device picked above goes along with the request, which ties the request to that one
    // device even if another becomes ready later.
    co_await core_.hostSetup()->request(requestID, std::move(frame), *device);
  } else if (kindText == "authCancel") {
    // A cancel looks up no device: the request id alone says what to withdraw.
    co_await core_.hostSetup()->retire(requestID, std::move(frame));
  }
}

// Withdraws a request from the host's side: it builds the cancel frame itself and ends in the same
// `retire` as a published "authCancel".
support::Task<void> EngineSetters::retireHostSetupAuth(std::string requestID, std::string reason) {
  co_await core_.hostSetup()->retire(requestID, DataPlaneCodec::encodeAuthCancel(requestID, reason));
}

}  // namespace varn::connector
