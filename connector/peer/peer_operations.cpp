#include "connector/peer/peer_operations.h"
#include "connector/engine/engine_setters.h"

#include "connector/peer/peer_internal.h"

#include "connector/engine/bridge_registry.h"
#include "connector/engine/contracts/push_control.h"
#include "connector/engine/creation_bindings.h"
#include "connector/pairing/pairing_book.h"
#include "connector/lane/core/lane_parking.h"
#include "connector/engine/contracts/host_page_cache.h"
#include "connector/engine/engine_core.h"
#include "connector/engine/engine_notices.h"
#include "connector/page_cache/page_cache.h"
#include "connector/model/work_records.h"
#include "connector/engine/host_bridging.h"
#include "connector/requests/paseo_plan_modes.h"
#include "connector/requests/paseo_session_settings.h"
#include "connector/scheduling/journaled_execution.h"
#include "crypto/key_agreement.h"
#include "domain/image_journey.h"
#include "domain/tolm_snapshot.h"
#include "store/tolm_store.h"
#include "support/error.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::connector {

using domain::ReceiptState;
using support::Task;
using namespace peer_detail;

namespace {

// The page cache's catalog facts in the peer interface's terms.
PeerOperations::CatalogFacts peerCatalogFacts(const ThreadCatalogFactsWire& wire) {
  PeerOperations::CatalogFacts facts;
  for (const auto& machine : wire.machines) facts.machines.push_back({machine.machineID, machine.name, machine.online});
  facts.directories = wire.directories;
  if (wire.directoryEntries) {
    std::vector<PeerOperations::CatalogFacts::DirectoryEntry> entries;
    for (const auto& entry : *wire.directoryEntries) entries.push_back({entry.id, entry.name, entry.currentBranch});
    facts.directoryEntries = std::move(entries);
  }
  return facts;
}

}  // namespace

ServiceMaker<PeerOperations> PeerOperations::maker(Services services) {
  return [services = std::move(services)](EngineCore& core) {
    std::weak_ptr<EngineCore> weak = core.weak_from_this();
    // The engine owns its services: alive while `weak` locks.
    PairingBook* const book = services.book.get();
    PaseoPlanWrites* const planWrites = &*services.planWrites;
    Needs needs;
    needs.bridge = [weak](Ecosystem eco) -> std::shared_ptr<HostBridging> {
      const std::shared_ptr<EngineCore> held = weak.lock();
      if (!held) return nullptr;
      return held->bridges().bridge(eco);
    };
    needs.journal = core.messageDeliveryJournal();
    needs.fence = core.creationExecutionFence();
    needs.waitForLane = [weak](bool options, support::Duration within) -> Task<std::optional<CreationSample>> {
      const std::shared_ptr<EngineCore> held = weak.lock();
      if (!held) co_return std::nullopt;
      const support::Instant until = support::addSaturating(held->clock().monotonicNow(), within);
      co_return co_await sampleWhenReady(held->lane().weakSelf(), Ecosystem::paseo, options, until);
    };
    needs.laneNow = [weak]() -> std::optional<CreationSample> {
      const std::shared_ptr<EngineCore> held = weak.lock();
      if (!held) return std::nullopt;
      return held->creation().sampleIfLaneReady(Ecosystem::paseo, false);
    };
    needs.laneSource = [weak]() -> std::shared_ptr<CreationSourcing> {
      const std::shared_ptr<EngineCore> held = weak.lock();
      if (!held) return nullptr;
      return held->creation().source(Ecosystem::paseo);
    };
    needs.admitsDevice = [weak, book](std::string_view device) {
      const std::shared_ptr<EngineCore> held = weak.lock();
      if (!held) return false;
      if (device.starts_with("iroh:")) device.remove_prefix(5);
      const std::string id(device);
      if (held->refusesHellos()) return false;
      // The peer listener pairs its phones itself and checks each one's grant
      // before it calls; they are not in the key store, which holds the
      // relay's devices. What the engine adds is its own refusal: hellos
      // refused, the device revoked.
      return !(book && book->isRevoked(id));
    };
    needs.paseoEnabled = [weak] {
      const std::shared_ptr<EngineCore> held = weak.lock();
      return held && held->switchedOn(Ecosystem::paseo);
    };
    needs.planMode = [weak, book, planWrites](
                         domain::PaseoPlanModeWire::Request request, bool approvalOnly,
                         std::function<bool()> authorized) -> Task<domain::PaseoPlanModeWire::Response> {
      const std::shared_ptr<EngineCore> held = weak.lock();
      if (!held)
        co_return domain::PaseoPlanModeWire::Response(request, domain::PaseoPlanModeWire::Outcome::unsupported);
      // Admitted while the authorization epoch read now stays, hellos are
      // taken and Paseo is on (the book's lock inside the state lock, in
      // their ranks' order); the device itself is `authorized`'s to check.
      const std::uint64_t epoch = book ? book->authEpoch() : 0;
      PaseoPlanModes::Admitted admitted{std::nullopt, std::nullopt, [book, epoch](SessionSection& section) {
                                          return !section.refusesHellos() && (!book || book->authEpoch() == epoch) &&
                                                 section.switchedOn(Ecosystem::paseo);
                                        }};
      co_return co_await PaseoPlanModes({*held, *held, held->bridges()}, *planWrites, book)
          .paseoPlanModeResponse(std::move(request), std::move(admitted), std::move(authorized), approvalOnly);
    };
    needs.thinking = [weak](domain::PaseoThinkingWire::Request request,
                            std::function<bool()> authorized) -> Task<domain::PaseoThinkingWire::Response> {
      const std::shared_ptr<EngineCore> held = weak.lock();
      if (!held) co_return domain::PaseoThinkingWire::Response(request, domain::PaseoThinkingWire::Outcome::unavailable);
      co_return co_await paseoSessionSettings(*held).paseoThinkingResponse(std::move(request), std::move(authorized));
    };
    needs.sessionModel = [weak](domain::PaseoSessionModelWire::Request request,
                                std::function<bool()> authorized) -> Task<domain::PaseoSessionModelWire::Response> {
      const std::shared_ptr<EngineCore> held = weak.lock();
      if (!held) {
        co_return domain::PaseoSessionModelWire::Response(request, domain::PaseoSessionModelWire::Outcome::unavailable);
      }
      co_return co_await paseoSessionSettings(*held).paseoSessionModelResponse(std::move(request),
                                                                               std::move(authorized));
    };
    needs.serviceTier = [weak](domain::PaseoServiceTierWire::Request request,
                               std::function<bool()> authorized) -> Task<domain::PaseoServiceTierWire::Response> {
      const std::shared_ptr<EngineCore> held = weak.lock();
      if (!held) {
        co_return domain::PaseoServiceTierWire::Response(request, domain::PaseoServiceTierWire::Outcome::unavailable);
      }
      co_return co_await paseoSessionSettings(*held).paseoServiceTierResponse(std::move(request),
                                                                              std::move(authorized));
    };
    needs.sessionModelReceipt = [weak](domain::PaseoSessionModelWire::Request request, std::string device,
                                       std::function<bool()> authorized) -> Task<domain::PaseoSessionModelWire::Response> {
      const std::shared_ptr<EngineCore> held = weak.lock();
      if (!held) co_return domain::PaseoSessionModelWire::Response(request, domain::PaseoSessionModelWire::Outcome::unknown);
      co_return co_await paseoSessionSettings(*held).paseoSessionModelReceipt(std::move(request), std::move(device),
                                                                              std::move(authorized));
    };
    needs.monotonicNow = [weak]() -> support::Instant {
      const std::shared_ptr<EngineCore> held = weak.lock();
      return held ? held->clock().monotonicNow() : support::Instant{};
    };
    needs.directoryCatalog = [weak](Ecosystem eco, std::uint64_t laneID, bool force,
                                    support::Instant cutoff) -> Task<ThreadCatalogFactsWire> {
      const std::shared_ptr<EngineCore> held = weak.lock();
      if (!held || !held->hostCache()) throw IrohProjectCatalogUnavailable();
      co_return co_await held->hostCache()->serveDirectory(std::string(support::rawValue(eco)), laneID, force, cutoff);
    };
    needs.waitForLaneOf = [weak](Ecosystem eco, support::Duration within) -> Task<std::optional<CreationSample>> {
      const std::shared_ptr<EngineCore> held = weak.lock();
      if (!held) co_return std::nullopt;
      const support::Instant until = support::addSaturating(held->clock().monotonicNow(), within);
      co_return co_await sampleWhenReady(held->lane().weakSelf(), eco, false, until);
    };
    needs.laneStillOf = [weak](Ecosystem eco, std::uint64_t id) {
      const std::shared_ptr<EngineCore> held = weak.lock();
      return held && held->creation().readyCreationSource(eco, id) != nullptr;
    };
    needs.projectSnapshot = [weak](Ecosystem eco,
                                   std::optional<std::uint64_t> sourceID) -> std::optional<ProjectCatalog> {
      const std::shared_ptr<EngineCore> held = weak.lock();
      const auto cache = held ? std::dynamic_pointer_cast<PageCache>(held->hostCache()) : nullptr;
      if (!cache) return std::nullopt;
      const std::optional<VersionedProjects> snapshot =
          cache->versionedProjectSnapshot(std::string(support::rawValue(eco)), sourceID);
      if (!snapshot || !snapshot->facts) return std::nullopt;
      return ProjectCatalog{peerCatalogFacts(*snapshot->facts), snapshot->revision};
    };
    needs.push = services.push;
    needs.projectVersions = [weak]() -> support::AsyncStream<std::uint64_t> {
      const std::shared_ptr<EngineCore> held = weak.lock();
      const auto cache = held ? std::dynamic_pointer_cast<PageCache>(held->hostCache()) : nullptr;
      if (cache) return cache->observeProjectVersions(std::string(support::rawValue(Ecosystem::paseo)));
      auto [stream, feed] = support::makeAsyncStream<std::uint64_t>(support::StreamBuffering::unbounded());
      feed.finish();
      return std::move(stream);
    };
    needs.noteCatalogChanged = [weak](std::uint64_t laneID) {
      const std::shared_ptr<EngineCore> held = weak.lock();
      if (held && held->hostCache()) {
        held->hostCache()->noteAuthoritativeDirectoryChanged(std::string(support::rawValue(Ecosystem::paseo)), laneID);
      }
    };
    needs.probeGit = [weak](std::string directory) -> Task<git::GitFactsFacts> {
      const std::shared_ptr<EngineCore> held = weak.lock();
      if (!held) co_return git::GitFactsCases::Unavailable{"engine gone"};
      co_return co_await held->notices().probeHostGit(std::string(support::rawValue(Ecosystem::paseo)),
                                                      std::move(directory));
    };
    needs.historySource = [weak](Ecosystem eco) -> std::shared_ptr<domain::TimelineSource> {
      const std::shared_ptr<EngineCore> held = weak.lock();
      if (!held) return nullptr;
      return held->setters().historySource(eco);
    };
    needs.laneStill = [weak](std::uint64_t id) {
      const std::shared_ptr<EngineCore> held = weak.lock();
      return held && held->creation().readyCreationSource(Ecosystem::paseo, id) != nullptr;
    };
    return std::make_shared<PeerOperations>(std::move(needs));
  };
}

void PeerOperations::setIrohPushHostID(std::string hostID) {
  if (IrohPushControl* push = needs_.push ? needs_.push() : nullptr) push->setIrohPushHostID(std::move(hostID));
}

Task<void> PeerOperations::revokeIrohPush(std::string device) {
  IrohPushControl* push = needs_.push ? needs_.push() : nullptr;
  if (!push) co_return;
  co_await push->revokeIrohPush(std::move(device));
}

Task<pairing::PushControlWire::Reply> PeerOperations::executeIrohPushControl(pairing::PushControlWire::Request request,
                                                                             std::string peer, Authorized authorized) {
  IrohPushControl* push = needs_.push ? needs_.push() : nullptr;
  if (!push) {
    pairing::PushControlWire::Reply reply;
    reply.action = request.action;
    reply.outcome = pairing::PushControlWire::Outcome::unavailable;
    co_return reply;
  }
  co_return co_await push->executeIrohPushControl(std::move(request), std::move(peer), std::move(authorized));
}

std::string PeerOperations::irohCreationID(std::string_view operationID, std::string_view device) {
  std::string material(device);
  material += ':';
  material += operationID;
  return "iroh-" + support::hexEncode(crypto::sha256(textBytes(material)));
}

std::string PeerOperations::messageKey(std::string_view messageID, std::string_view device) {
  return "message:" + irohCreationID(messageID, device);
}

Task<bool> PeerOperations::permitsIrohImageUpload(std::string agentID) {
  const std::shared_ptr<HostBridging> bridge = needs_.bridge(Ecosystem::paseo);
  if (!bridge) co_return false;
  const std::shared_ptr<store::TolmStore> store = bridge->timelineStore();
  if (!store) co_return false;
  const domain::TolmSnapshot snapshot = co_await store->snapshot();
  const auto agent = std::find_if(snapshot.agents.begin(), snapshot.agents.end(),
                                  [&](const domain::AgentSummary& a) { return a.id == agentID; });
  if (agent == snapshot.agents.end()) co_return false;
  // The bridge may have been replaced while the snapshot was read.
  const std::shared_ptr<HostBridging> again = needs_.bridge(Ecosystem::paseo);
  if (!again || again->timelineStore() != store) co_return false;
  if (!agent->paseoComposerBinding) co_return false;
  co_return domain::ImageJourney::allowsPicker(agent->paseoComposerBinding->providerID);
}

Task<ReceiptState> PeerOperations::sendIrohMessage(std::string agentID, std::string messageID, std::string text,
                                                   std::vector<domain::PreparedImagePayload> attachments,
                                                   support::Bytes payload, std::string device) {
  const bool images = std::any_of(attachments.begin(), attachments.end(), [](const domain::PreparedImagePayload& a) {
    return !std::holds_alternative<domain::PreparedImagePaseoForkContext>(a);
  });
  if (images) {
    const bool permitted = co_await permitsIrohImageUpload(agentID);
    if (!permitted) support::raise(store::TolmError::controlUnavailable, "images are not allowed for this agent");
  }
  if (!needs_.journal) support::raise(store::TolmError::controlUnavailable, "no delivery journal");

  const domain::DomainCommand command =
      domain::SendMessageCommand{agentID, std::move(text), std::move(attachments), messageID};
  const std::string commandID = domain::commandID(command);
  const std::function<Task<std::optional<JournaledReceipt>>()> send =
      [this, &command, &commandID]() -> Task<std::optional<JournaledReceipt>> {
    std::optional<domain::CommandReceipt> receipt;
    std::exception_ptr failure;
    try {
      co_await support::checkCancellation();
      const std::shared_ptr<HostBridging> bridge = needs_.bridge(Ecosystem::paseo);
      if (!bridge) support::raise(store::TolmError::notAttached, "no Paseo bridge");
      receipt = co_await bridge->handle(command);
    } catch (...) {
      failure = std::current_exception();
    }
    // No Paseo bridge, or the bridge refused: rejected (may be sent again).
    if (failure) co_return failureReceipt(failure, true, ReceiptState::rejected);
    if (receipt->commandID != commandID) co_return std::nullopt;
    co_return storedAs(receipt->state, receipt->state == ReceiptState::rejected || receipt->state == ReceiptState::expired);
  };
  support::Bytes digest = crypto::sha256(payload);
  const JournaledOutcome outcome = co_await runOnceUnderJournal(*needs_.journal, messageKey(messageID, device),
                                                                std::move(digest), peerDelivery(lostReceipt()), send);
  co_return answered(outcome);
}

}  // namespace varn::connector
