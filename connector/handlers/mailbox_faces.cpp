/*
 * Adapts the engine to the `MailboxEngine` interface, so that the HTTPS read mailbox and operation
 * admission can reach pairing, stores, streams and creation state without knowing the engine's
 * layout. Most calls are forwarded to the engine or to a service taken from the `HandlerServices`
 * slots, and the answers are looked up anew at each call. The creation options reads are the
 * exception: they are made once, at first use, and then kept. The pairing book and
 * creation-options work must be in their slots before a face is built.
 */
#include "connector/handlers/mailbox_faces.h"
#include "connector/engine/bridge_registry.h"
#include "connector/engine/engine_setters.h"

#include <mutex>
#include <string>
#include <stdexcept>
#include <utility>

#include "connector/engine/components/engine_pairing.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_state.h"
#include "connector/engine/host_bridging.h"
#include "connector/engine/relay_service_clients.h"
#include "connector/engine/creation_bindings.h"
#include "connector/handlers/handler_parts.h"
#include "connector/lane/core/creation_options_reads.h"
#include "connector/lane/core/lane_parking.h"
#include "connector/lane/core/lane_sections.h"
#include "connector/mailbox/read_mailbox.h"
#include "connector/pairing/pairing_book.h"
#include "connector/requests/terminal_requests.h"
#include "connector/streams/home_watch_starts.h"
#include "connector/streams/host_setup_state.h"
#include "connector/streams/timeline_streams.h"

namespace varn::connector {

namespace {

// Each face has its own `keys_`, `homeWatchStarts_` and `options_`. The read mailbox and operation
// admission build separate faces, so these three are not shared between them, while the book, the
// options work and the slots are.
class CoreMailboxEngine final : public MailboxEngine {
 public:
  // `book_` and `optionsWork_` are bound to the services at once, so their slots must already be
  // filled. The timeline and host-setup slots are only copied, and are dereferenced when a call
  // needs them. `keys_` is built from `book_` and therefore has to be declared after it.
  CoreMailboxEngine(EngineCore& core, const HandlerServices& services)
      : core_(core),
        book_(*services.pairing),
        optionsWork_(*services.optionsReads),
        keys_(core, book_, core.keyStore(), core.cloudTransport(), installedPaneServer(core)),
        timelineStreams_(services.timelineStreams),
        hostSetup_(services.hostSetup),
        homeWatchStarts_(std::make_shared<HomeWatchStarts>(core.executor(), core.sharedClock())) {}

  EngineLogging& logging() override { return core_; }
  support::Uuid httpConsumer() override { return core_.httpConsumer(); }
  std::function<bool()> readAuthorization(const std::string& fingerprint) override {
    return book_.authorization(fingerprint);
  }
  std::optional<support::Bytes> pairingKey(const std::string& fingerprint, const std::string& relayDevice) override {
    return keys_.httpPairingKey(fingerprint, relayDevice);
  }
  support::Task<std::optional<support::Bytes>> confirmCloudPairing(CloudPairingClaim claim,
                                                                   std::string connectorID) override {
    return core_.pairing().confirmCloudPairing(std::move(claim), std::move(connectorID));
  }
  // Copies the store pointers out of the registry, so the result shares ownership of the stores
  // and stays usable after `with` returns and if a bridge is later removed.
  std::map<Ecosystem, std::shared_ptr<store::TolmStore>> stores() override {
    return core_.bridges().registry().with([](const std::map<Ecosystem, std::shared_ptr<HostBridging>>& bridges) {
      std::map<Ecosystem, std::shared_ptr<store::TolmStore>> out;
      for (const auto& [eco, bridge] : bridges) {
        // A null bridge and a bridge without a timeline store are both left out. With three
        // entries, one null and one whose `timelineStore()` is null, the result holds one store,
        // so callers never meet a null value.
        if (auto store = bridge ? bridge->timelineStore() : nullptr) out.emplace(eco, std::move(store));
      }
      return out;
    });
  }
  std::shared_ptr<store::TolmStore> store(Ecosystem eco) override {
    return core_.bridges().registry().with(
        [eco](const std::map<Ecosystem, std::shared_ptr<HostBridging>>& bridges) -> std::shared_ptr<store::TolmStore> {
          auto found = bridges.find(eco);
          // An ecosystem that is not registered, one with a null bridge and one whose bridge has
          // no store all give null, so a caller cannot tell these cases apart.
          return found == bridges.end() || !found->second ? nullptr : found->second->timelineStore();
        });
  }
  std::shared_ptr<domain::TimelineSource> historySource(Ecosystem eco) override {
    return core_.setters().historySource(eco);
  }
  support::Uuid directoryEpoch() override { return core_.bridges().directoryEpoch(); }
  DeviceTimelineStreams& timelineStreams() override { return *timelineStreams_; }
  HomeWatchStarts& homeWatchStarts() override { return *homeWatchStarts_; }
  HostSetupState& hostSetup() override { return *hostSetup_; }
  std::shared_ptr<relay::RelaySessions> relaySessions() override {
    return relayServiceSessions(core_, "the HTTPS read mailbox");
  }
  // Made at the first read: the engine makes its services before its cache.
  const CreationOptionsReads& creationOptions() override {
    // `call_once` lets concurrent first readers wait for a single construction. If it throws, for
    // example because the engine's cache is not a `PageCache`, the flag stays unset and the next
    // call tries again. `options_` is never replaced afterwards, so the returned reference is
    // valid as long as this face.
    std::call_once(optionsMade_, [this] { options_ = makeCreationOptionsReads(core_, optionsWork_); });
    return *options_;
  }
  HostPageCache& hostCache() override { return *core_.hostCache(); }
  support::Task<std::optional<CreationSample>> sampleWhenReady(Ecosystem eco, bool options,
                                                               support::Instant until) override {
    // The `connector::` qualifier is needed: inside the class the plain name finds this member,
    // which hides the free function.
    return connector::sampleWhenReady(core_.lane().weakSelf(), eco, options, until);
  }
  bool sourceAbsentStill(Ecosystem eco, const CreationSample& sample) override {
    return core_.creation().with([&](const CreationBox& box) { return connector::sourceAbsentStill(box, eco, sample); });
  }
  // True only while the registration that was sampled is still the current one and is ready with a
  // source. If the sample was taken under one registration and the ecosystem has since been
  // registered under another id, the answer is false even when the new one is ready.
  bool sourceServes(Ecosystem eco, const CreationSample& sample) override {
    return core_.creation().with([&](const CreationBox& box) {
      auto found = box.creationRegistrations.find(eco);
      return found != box.creationRegistrations.end() && found->second.id == sample.id && found->second.ready &&
             found->second.source != nullptr;
    });
  }
  void announceCloudSetup() override { core_.publish(EngineEvent{engine_event::CloudSetupAvailable{}}); }

 private:
  EngineCore& core_;
  PairingBook& book_;
  CreationOptionsReadWork& optionsWork_;
  TerminalRequests keys_;
  const ServiceSlot<DeviceTimelineStreams> timelineStreams_;
  const ServiceSlot<HostSetupState> hostSetup_;
  // Only the home-watch reads of this mailbox start home watches.
  const std::shared_ptr<HomeWatchStarts> homeWatchStarts_;
  std::once_flag optionsMade_;
  std::shared_ptr<const CreationOptionsReads> options_;
};

}  // namespace

std::shared_ptr<MailboxEngine> mailboxEngine(EngineCore& core, const HandlerServices& services) {
  return std::make_shared<CoreMailboxEngine>(core, services);
}

// The mailbox face is built inside the closure, when the engine runs the maker, because the slots
// it dereferences are empty at the time `readMailboxMaker` is called.
ServiceMaker<HTTPSReadMailbox> readMailboxMaker(HandlerServices services) {
  return [services = std::move(services)](EngineCore& core) {
    return std::make_shared<HTTPSReadMailbox>(mailboxEngine(core, services));
  };
}

std::shared_ptr<relay::RelaySessions> relayServiceSessions(EngineCore& core, std::string_view user) {
  // The cast gives null both when the engine has no relay clients and when they are of another
  // kind, so both end in the exception below.
  auto* clients = dynamic_cast<RelayServiceClients*>(core.relayClients().get());
  if (!clients) throw std::invalid_argument(std::string(user) + " needs the relay client's sessions");
  return clients->sessions();
}

}  // namespace varn::connector
