// Composer settings of the peer path: approval mode changes over a Paseo
// bridge tunnel on the fake host with a scripted mode source, journaled on
// disk once per request id and device; the session model's journaled answer
// read back as a receipt; the requests refused before anything runs.
#include <gtest/gtest.h>

#include "connector/peer/tests/peer_road.h"
#include "connector/engine/contracts/creation_options.h"
#include "connector/pairing/pairing_book.h"
#include "crypto/key_agreement.h"
#include "relay/relay_transport_error.h"
#include "support/json_codec.h"

namespace peer_settings_test {

using namespace peer_road;
namespace modes = domain::PaseoPlanModeWire;
namespace model = domain::PaseoSessionModelWire;
namespace thinking = domain::PaseoThinkingWire;

// The Paseo host's approval modes; a change is counted and shown.
class CountedModes final : public domain::SessionApprovalSource {
 public:
  // The agent id plays no part in this class: there is one current mode, whoever asks.
  support::Task<std::vector<domain::ApprovalMode>> approvalModes(std::string) override {
    co_return twoApprovalModes();
  }
  support::Task<std::optional<std::string>> currentApprovalModeID(std::string) override { co_return current; }
  support::Task<std::optional<std::string>> defaultApprovalModeID(std::string) override { co_return "default"; }
  support::Task<domain::ApprovalApplyOutcome> applyApprovalMode(std::string, std::string modeID) override {
    // Counts calls, not changes of mode, so a repeat that got through would show even though it
    // sets the mode already current.
    ++applied;
    current = modeID;
    co_return domain::ApprovalApplyAccepted{};
  }
  // Matches the expected mode that modeRequest names by default.
  std::string current = "default";
  int applied = 0;
};

// A Paseo creation source that answers the session model requests.
class ModelSource final : public engine_fakes::IdleCreationSource, public PaseoSessionModelSourcing {
 public:
  // A switch is not remembered: an apply of "m2" is confirmed with "m2", yet a later catalog still
  // names "m1" as current.
  support::Task<model::Response> sessionModelResponse(model::Request request,
                                                      std::function<bool()> authorized) override {
    // Counted before the authorization check, so a count that stays put shows that the call did
    // not get here at all.
    ++answered;
    if (!authorized()) co_return model::Response(request, model::Outcome::unavailable);
    if (request.intent == model::Intent::apply) {
      co_return model::Response(request, model::Outcome::confirmed, request.modelID);
    }
    co_return model::Response(request, model::Outcome::snapshot, std::string("m1"),
                              std::vector<domain::ModelDescriptor>{{"m1", "One", std::nullopt},
                                                                   {"m2", "Two", std::nullopt}});
  }
  int answered = 0;
};

std::string text(const support::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Without a mode id the request is a read, and with one it is a change from expected to modeID.
// The request id is the caller's, so a test can send the same request again or another one under
// the same id.
support::Bytes modeRequest(const support::Uuid& id, std::optional<std::string> modeID,
                           std::string expected = "default") {
  modes::Request request("claude-agent", std::move(modeID), std::move(expected));
  request.requestID = id;
  // A read has no mode to expect, so the value given to the constructor is taken out again before
  // encoding.
  if (!request.modeID) request.expectedModeID.reset();
  const std::string json = support::writeJson(support::encodeJson(request));
  return support::toBytes(json);
}

// The lookup throws when the answer has no outcome, so a malformed answer fails the test at once.
std::string outcomeOf(const support::Bytes& answer) {
  return support::parseJson(text(answer)).at("outcome").get<std::string>();
}

// The tunnel is attached and both devices are in the key store before a test begins. Members are
// built before the constructor body runs, so source, phone and tablet can be used in it although
// they are declared after road.
struct SettingsRoad {
  SettingsRoad() {
    road.attach();
    road.host->approvalSource = source;
    road.h.keyStore->devices.push_back(phone);
    road.h.keyStore->devices.push_back(tablet);
  }
  support::Bytes approvalMode(const support::Bytes& payload, bool isWrite, const DeviceRecord& device) {
    return road.h.run(road.peer().irohApprovalMode(payload, isWrite, device.deviceID()));
  }
  PeerRoad road;
  std::shared_ptr<CountedModes> source = std::make_shared<CountedModes>();
  DeviceRecord phone{crypto::x25519GenerateKeyPair().publicKey, "Phone", support::Date{}};
  DeviceRecord tablet{crypto::x25519GenerateKeyPair().publicKey, "Tablet", support::Date{}};
};

TEST(PeerSettings, AnApprovalModeChangeReachesTheAgentOncePerRequestAndDevice) {
  SettingsRoad s;
  const support::Uuid id = support::Uuid::random();
  // Kept as bytes so that the repeat below sends exactly the same payload.
  const support::Bytes change = modeRequest(id, "auto");
  const support::Bytes first = s.approvalMode(change, true, s.phone);
  EXPECT_EQ(outcomeOf(first), "accepted") << text(first);
  EXPECT_EQ(s.source->applied, 1);
  // A repeat answers the first bytes; the agent is not asked again.
  EXPECT_EQ(s.approvalMode(change, true, s.phone), first);
  EXPECT_EQ(s.source->applied, 1);
  // Another request under the same id and device: outcome unknown, nothing runs.
  EXPECT_EQ(outcomeOf(s.approvalMode(modeRequest(id, "default"), true, s.phone)), "unknown");
  // Same id, but "default" where the first asked for "auto": requests are told apart by their
  // content too, not by id alone.
  EXPECT_EQ(s.source->applied, 1);
  // Another device is another change.
  EXPECT_EQ(outcomeOf(s.approvalMode(modeRequest(id, "default", "auto"), true, s.tablet)), "accepted");
  // The tablet reuses the phone's request id and its change still runs. It names "auto" as the
  // mode it expects, since the phone's change left that one current.
  EXPECT_EQ(s.source->applied, 2);
  // A read needs no journal entry and answers the modes.
  EXPECT_EQ(outcomeOf(s.approvalMode(modeRequest(support::Uuid::random(), std::nullopt), false, s.phone)),
            "snapshot");
}

TEST(PeerSettings, ADeviceThatIsNotRevokedChangesAMode) {
  SettingsRoad s;
  // A phone the peer listener paired is not in the key store: its grant is the listener's.
  const std::string listenerPhone(64, 'c');
  EXPECT_EQ(outcomeOf(s.road.h.run(s.road.peer().irohApprovalMode(modeRequest(support::Uuid::random(), "auto"), true,
                                                                  listenerPhone))),
            "accepted");
  EXPECT_EQ(s.source->applied, 1);
  s.road.h.slots.pairing->revoke(s.phone.deviceID());
  // The refusal is an ordinary answer, not an exception, and covers reads as well as changes.
  EXPECT_EQ(outcomeOf(s.approvalMode(modeRequest(support::Uuid::random(), "auto"), true, s.phone)), "unsupported");
  EXPECT_EQ(outcomeOf(s.approvalMode(modeRequest(support::Uuid::random(), std::nullopt), false, s.phone)),
            "unsupported");
  // Still the one change made by the listener's phone.
  EXPECT_EQ(s.source->applied, 1);
}

TEST(PeerSettings, ARequestWhoseWriteMarkerDisagreesIsRefusedBeforeAnythingRuns) {
  SettingsRoad s;
  const std::string phone = s.phone.deviceID();
  peer_engine::PeerEngine& peer = s.road.peer();
  const support::Uuid id = support::Uuid::random();
  // Each call pairs a request with the wrong write marker. The lambdas capture by reference and
  // run only in the loop below, while the road and the id are still alive.
  const std::vector<std::pair<std::string, std::function<void()>>> refused = {
      {"model read with apply", [&] { s.road.h.run(peer.irohSessionModel(model::Request(id, "claude-agent", model::Intent::apply, "m2"), false, phone)); }},
      {"model write with catalog", [&] { s.road.h.run(peer.irohSessionModel(model::Request(id, "claude-agent", model::Intent::catalog, std::nullopt), true, phone)); }},
      {"thinking read with an option", [&] { s.road.h.run(peer.irohReasoningEffort(thinking::Request("claude-agent", "high", thinking::Binding{"claude", "model-1", std::nullopt}), false, phone)); }},
      {"plan write without a mode", [&] { s.road.h.run(peer.irohPlanMode(modeRequest(id, std::nullopt), true, phone)); }},
  };
  for (const auto& [name, run] : refused) {
    SCOPED_TRACE(name);
    expectRaises(run, store::TolmError::controlUnavailable);
  }
  // This payload is not a valid request, which surfaces as a decode error rather than as the
  // refusal above.
  EXPECT_THROW(s.road.h.run(peer.irohApprovalMode(support::toBytes("{\"requestID\":1}"), false, phone)),
               support::DecodeError);
  EXPECT_EQ(s.source->applied, 0);
}

TEST(PeerSettings, AModelApplyIsJournaledAndItsReceiptReadBackForTheSameDeviceOnly) {
  SettingsRoad s;
  peer_engine::PeerEngine& peer = s.road.peer();
  const support::Uuid id = support::Uuid::random();
  // No creation source answers models here: the apply's answer is
  // "unavailable", and that is what the journal keeps for the receipt.
  const support::Bytes applied =
      s.road.h.run(peer.irohSessionModel(model::Request(id, "claude-agent", model::Intent::apply, "m2"), true,
                                         s.phone.deviceID()));
  EXPECT_EQ(outcomeOf(applied), "unavailable");
  // The receipt names the id of the apply it asks about and carries no model.
  const model::Request receipt(id, "claude-agent", model::Intent::receipt, std::nullopt);
  EXPECT_EQ(outcomeOf(s.road.h.run(peer.irohSessionModel(receipt, false, s.phone.deviceID()))), "unavailable");
  // The journal entry belongs to the phone, so the same id from the tablet finds nothing and
  // answers "unknown".
  EXPECT_EQ(outcomeOf(s.road.h.run(peer.irohSessionModel(receipt, false, s.tablet.deviceID()))), "unknown");
}

TEST(PeerSettings, AModelSwitchRunsOnceAtTheLanesSourceAndItsReceiptConfirmsIt) {
  SettingsRoad s;
  const auto source = std::make_shared<ModelSource>();
  s.road.h.engine->bindCreation(Ecosystem::paseo, source, nullptr, nullptr);
  s.road.h.poll();
  peer_engine::PeerEngine& peer = s.road.peer();
  const std::string phone = s.phone.deviceID();
  const support::Uuid id = support::Uuid::random();
  const model::Request apply(id, "claude-agent", model::Intent::apply, "m2");
  const support::Bytes first = s.road.h.run(peer.irohSessionModel(apply, true, phone));
  EXPECT_EQ(outcomeOf(first), "confirmed") << text(first);
  EXPECT_EQ(s.road.h.run(peer.irohSessionModel(apply, true, phone)), first);
  // The second apply was answered with the first one's bytes, so the source's count stays at one.
  EXPECT_EQ(source->answered, 1);
  const support::Bytes receipt =
      s.road.h.run(peer.irohSessionModel(model::Request(id, "claude-agent", model::Intent::receipt, std::nullopt),
                                         false, phone));
  // The receipt repeats what was recorded for the apply, here the model the source confirmed,
  // without asking the source again.
  EXPECT_EQ(support::parseJson(text(receipt)).at("currentModelID"), "m2") << text(receipt);
  EXPECT_EQ(outcomeOf(s.road.h.run(peer.irohSessionModel(
                model::Request(support::Uuid::random(), "claude-agent", model::Intent::catalog, std::nullopt), false,
                phone))),
            "snapshot");
  // A revoked device never reaches the source.
  s.road.h.slots.pairing->revoke(phone);
  EXPECT_EQ(outcomeOf(s.road.h.run(peer.irohSessionModel(
                model::Request(support::Uuid::random(), "claude-agent", model::Intent::apply, "m1"), true, phone))),
            "unavailable");
  // One for the first apply and one for the catalog; the repeat, the receipt and the revoked
  // device's apply added none.
  EXPECT_EQ(source->answered, 2);
}

TEST(PeerSettings, AWriteWithoutADeliveryJournalIsRefusedAndAPlanExitWithoutASourceIsUnavailable) {
  // No messageWriteDirectory is set here, unlike in peerOptions, so the engine has no journal to
  // record a write in.
  Harness::Options options;
  options.services = {
      options.slots.peer.filledBy(PeerOperations::maker({options.slots.pairing, options.slots.paseoPlanWrites, {}}))};
  Harness h(options);
  h.engine->start();
  peer_engine::PeerEngine& peer = *h.engine->peer();
  expectRaises([&] { h.run(peer.irohApprovalMode(modeRequest(support::Uuid::random(), "auto"), true, "phone")); },
               relay::RelayTransportError::invalidConfiguration);
  // A bare Harness is stopped by hand; the SettingsRoad that follows leaves this to its road's
  // destructor.
  h.stop();

  SettingsRoad s;
  domain::AttentionSourceReference source;
  source.id.kind = domain::AttentionKind::approval;
  // With no source for plan exits the caller gets an outcome to read, whereas the write without a
  // journal above raises an error.
  EXPECT_EQ(s.road.h.run(s.road.peer().exitIrohPlan(domain::PaseoPlanExit::Request(source), s.phone.deviceID())),
            domain::PaseoPlanExit::Outcome::unavailable);
}

}  // namespace peer_settings_test
