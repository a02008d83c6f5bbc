// The HTTPS road's Paseo read works and journaled actions over the engine's
// own face (connector/handlers/): a real engine with its delivery journal in
// a temporary folder, a Paseo bridge tunnel over a conversation store on the
// fake host, counted Paseo creation sources, a scripted interrupt bridge,
// and a real git repository for workspace files and diffs.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

#include "connector/engine/bridge_tunnel.h"
#include "connector/mailbox/fuzz/targets.h"
#include "connector/engine/contracts/creation_options.h"
#include "connector/engine/engine_core.h"
#include "connector/handlers/handler_parts.h"
#include "connector/mailbox/http_journaled_replies.h"
#include "connector/mailbox/http_paseo_read_works.h"
#include "connector/mailbox/paseo_operations_engine.h"
#include "connector/model/data_plane_codec.h"
#include "connector/model/device_request.h"
#include "connector/pairing/pairing_book.h"
#include "connector/peer/tests/peer_road.h"
#include "connector/scheduling/message_delivery_journal.h"
#include "git/tests/git_test_support.h"
#include "pairing/workspace_files_wire.h"
#include "relay/relay_transport_error.h"
#include "support/json_codec.h"
#include "support/task_handle.h"
#include "support/tests/fuzz_corpus.h"
#include "support/tests/async_test_support.h"

namespace paseo_operations_test {

using namespace peer_road;
namespace plan = domain::PaseoPlanModeWire;
namespace thinking = domain::PaseoThinkingWire;
namespace tier = domain::PaseoServiceTierWire;
namespace model = domain::PaseoSessionModelWire;
namespace request = DataPlaneCodec::request;
using pairing::BusinessOperationWire::Failure;
using WorkResult = git::GitOperationRegistry::WorkResult;
using support::Bytes;

// Gives the bytes a device would send. Several tests encode the same request again to repeat it,
// and the repeat matches the journaled payload only while equal values encode to equal bytes.
template <class Value>
Bytes json(const Value& value) {
  return support::toBytes(support::encodeJsonText(value));
}
std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
// Throws when the answer has no outcome, so a text such as "failure unavailable" breaks the test
// instead of passing for an outcome.
std::string outcomeOf(const Bytes& answer) { return support::parseJson(text(answer)).at("outcome").get<std::string>(); }

// The reply a work gives: its blocks joined, or "failure <code>".
std::string documentOf(const WorkResult& result) {
  if (const auto* failure = std::get_if<Failure>(&result)) return "failure " + std::string(support::rawValue(*failure));
  std::string document;
  // Joining hides where the blocks were cut, so tests of block sizes look into the result itself.
  for (const Bytes& block : std::get<std::vector<Bytes>>(result)) document += text(block);
  return document;
}

// A Paseo creation source answering the service tier and the session model,
// counting what it is asked; `models` sets the catalog's length.
class SettingsSource final : public engine_fakes::IdleCreationSource,
                             public PaseoServiceTierSourcing,
                             public PaseoSessionModelSourcing {
 public:
  // A request that carries a tier is a change, one without is a read. The expected tier is not
  // compared here, so an authorized change is applied whatever the current tier is.
  support::Task<tier::Response> serviceTierResponse(tier::Request request, std::function<bool()> authorized) override {
    // Counted before the authorization check, so a refused call shows too; an unchanged counter
    // therefore proves that the source was not reached at all.
    ++tierAsked;
    if (!authorized()) co_return tier::Response(request, tier::Outcome::unavailable);
    const std::vector<domain::SessionServiceTier> options{domain::SessionServiceTier::standard,
                                                          domain::SessionServiceTier::fast};
    if (request.tier) {
      // The new tier stays for later requests, so a read after a change to fast reports fast.
      current = *request.tier;
      co_return tier::Response(request, tier::Outcome::applied, current, options);
    }
    co_return tier::Response(request, tier::Outcome::snapshot, current, options);
  }
  support::Task<model::Response> sessionModelResponse(model::Request request,
                                                      std::function<bool()> authorized) override {
    ++modelAsked;
    if (!authorized()) co_return model::Response(request, model::Outcome::unavailable);
    // Intents other than apply fall through to the catalog below, a receipt included. A receipt
    // that answers anything but a snapshot therefore did not come from this source.
    if (request.intent == model::Intent::apply) co_return model::Response(request, model::Outcome::confirmed, request.modelID);
    std::vector<domain::ModelDescriptor> listed;
    // The 400-character text gives the catalog its weight: 128 models carry 51,200 characters in
    // these texts alone.
    for (int i = 0; i < models; ++i) listed.push_back({"m" + std::to_string(i), std::string(400, 'x'), std::nullopt});
    co_return model::Response(request, model::Outcome::snapshot, std::string("m0"), std::move(listed));
  }
  domain::SessionServiceTier current = domain::SessionServiceTier::standard;
  int models = 2;
  std::atomic<int> tierAsked{0};
  std::atomic<int> modelAsked{0};
};

// A bridge that answers interrupts as the test says.
class InterruptBridge final : public HostBridging {
 public:
  // This is not a coroutine, so a command sent here throws at the call itself, before there is a
  // task to await.
  support::Task<domain::CommandReceipt> handle(domain::DomainCommand) override { throw std::runtime_error("unused"); }
  support::Task<domain::CommandReceipt> handleInterrupt(std::string agentID, std::string turnID) override {
    // Counted before the failure below, so an interrupt that throws still counts as asked.
    ++asked;
    lastTurn = turnID;
    if (fails) throw std::runtime_error("the host went away");
    domain::CommandReceipt receipt;
    // The action expects the receipt to name its own command, "interrupt-a1" for agent a1. With
    // foreign set, the receipt names another one and must not be taken as the answer.
    receipt.commandID = foreign ? "other" : "interrupt-" + agentID;
    receipt.state = domain::ReceiptState::accepted;
    receipt.submittedAt = support::Date{100};
    receipt.resolvedAt = support::Date{101};
    co_return receipt;
  }
  support::AsyncStream<domain::TolmChange> changes() override {
    // The other half of the pair is dropped on return, so no change is ever sent through this
    // stream.
    return support::makeAsyncStream<domain::TolmChange>().first;
  }
  bool fails = false;
  bool foreign = false;
  int asked = 0;
  std::string lastTurn;
};

// The road: the engine's face and both stages over it, the Paseo bridge
// attached, a Paseo creation source bound, a paired device.
struct Road {
  // The engine gets its bridge and its creation source first, and a poll gives the executor a turn
  // before the face and the stages are made. The default agent a1 is the one the requests below
  // name.
  explicit Road(std::vector<domain::AgentSummary> agents = {agent("a1", "claude")}) : road(std::move(agents)) {
    road.attach();
    road.h.engine->bindCreation(Ecosystem::paseo, source, nullptr, nullptr);
    road.h.poll();
    face = makePaseoOperationsEngine(road.h.core(), road.h.slots);
    works = std::make_shared<HTTPPaseoReadWorks>(face);
    actions = std::make_shared<HTTPJournaledReplies>(face);
  }
  // Without arguments this is a first claim of a new operation. An earlier claim's id together
  // with a cursor makes it that operation resumed, as in claim(first.id, 0). The fingerprint FP-1
  // becomes part of the journal keys of setting changes.
  OperationClaim claim(support::Uuid id = support::Uuid::random(), std::optional<std::uint32_t> after = std::nullopt) {
    OperationClaim c;
    c.id = id;
    c.device = "relay-device";
    c.fingerprint = "FP-1";
    c.after = after;
    return c;
  }
  // An empty optional means that the work did not take the document. Throwing here reports that as
  // a test failure instead of calling through an empty optional.
  WorkResult run(const std::optional<ReadWork>& work) {
    if (!work) throw std::logic_error("no work");
    return road.h.run((*work)());
  }
  std::uint64_t commandsHandled() {
    return engine_fakes::EngineProbe(road.h.core()).stats().commandsHandled;
  }

  // Declared first, so it is destroyed last: the stages, the face and the source go while the
  // engine's harness still exists.
  PeerRoad road;
  std::shared_ptr<SettingsSource> source = std::make_shared<SettingsSource>();
  std::shared_ptr<PaseoOperationsEngine> face;
  std::shared_ptr<HTTPPaseoReadWorks> works;
  std::shared_ptr<HTTPJournaledReplies> actions;
  bool granted = true;
  // Reads granted at each call, so setting the flag also reaches works that were made earlier. The
  // lambda holds this, so a copied or moved Road would go on reading the flag of the one it came
  // from.
  OperationAuthorization authorized = [this] { return granted; };
};

// The operation that the file and diff documents are claimed under. Both works compare it with the
// id inside the document and leave a document that names another operation.
const support::Uuid kOperation = *support::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");

// Written out field by field, with the operation id as plain text, so that a test can send an id
// that is no UUID, such as "op-1".
Bytes gitDiffBytes(std::string eco, std::string operationID, support::Json query = "summary") {
  return support::toBytes(support::writeJson(support::Json{{"v", 1},
                                                           {"kind", "gitDiffRequest"},
                                                           {"eco", std::move(eco)},
                                                           {"operationID", std::move(operationID)},
                                                           {"threadKey", "a1"},
                                                           {"query", std::move(query)}}));
}

// The request's own id has to equal the claimed operation's id. Without a path it asks for the
// listing of the agent's workspace.
pairing::WorkspaceFilesWire::Request filesRequest(support::Uuid id, std::optional<std::string> path = std::nullopt) {
  pairing::WorkspaceFilesWire::Request r;
  r.id = id;
  r.agentID = "a1";
  r.path = std::move(path);
  return r;
}

TEST(PaseoReadWorks, EachWorkTakesOnlyItsOwnKindOfRead) {
  Road r;
  HTTPPaseoReadWorks& w = *r.works;
  const auto tierRead = tier::Request::forThread("a1", std::nullopt, std::nullopt, std::nullopt);
  // A tier to set, with the tier expected before it, turns the same document into a change.
  const auto tierWrite = tier::Request::forThread("a1", std::nullopt, domain::SessionServiceTier::fast,
                                                  domain::SessionServiceTier::standard);
  const thinking::Request thinkingRead("a1", std::nullopt, std::nullopt);
  const thinking::Request thinkingWrite("a1", "high", thinking::Binding{"claude", "model-1", std::nullopt});
  plan::Request planRead("a1", std::nullopt, std::nullopt);
  const plan::Request planWrite("a1", std::string("plan"), std::string("default"));
  const model::Request catalog(support::Uuid::random(), "a1", model::Intent::catalog, std::nullopt);
  // A receipt counts as a read, since it only looks up what an earlier apply left in the journal.
  const model::Request receipt(support::Uuid::random(), "a1", model::Intent::receipt, std::nullopt);
  const model::Request apply(support::Uuid::random(), "a1", model::Intent::apply, std::string("m1"));
  // Which works take each document: plan, thinking, tier, model, files, diff.
  struct Case {
    std::string name;
    Bytes bytes;
    std::string takes;
  };
  // A letter at its place means that this work took the document: "..S..." is the service tier
  // alone. Changes stay "......" throughout, because they belong to the journaled actions and a
  // read work must not carry them out.
  const std::vector<Case> cases = {
      {"plan read", json(planRead), "P....."},
      {"plan write", json(planWrite), "......"},
      {"thinking read", json(thinkingRead), ".T...."},
      {"thinking write", json(thinkingWrite), "......"},
      {"tier read", json(tierRead), "..S..."},
      {"tier write", json(tierWrite), "......"},
      {"model catalog", json(catalog), "...M.."},
      {"model receipt", json(receipt), "...M.."},
      {"model apply", json(apply), "......"},
      {"files of this operation", json(filesRequest(kOperation)), "....F."},
      {"files of another operation", json(filesRequest(support::Uuid::random())), "......"},
      {"diff of this operation", gitDiffBytes("paseo", kOperation.text()), ".....D"},
      {"diff of another operation", gitDiffBytes("paseo", support::Uuid::random().text()), "......"},
      {"diff of happy", gitDiffBytes("happy", kOperation.text()), "......"},
      {"diff without a UUID", gitDiffBytes("paseo", "op-1"), "......"},
      {"not JSON", support::toBytes(std::string("{\"v\":")), "......"},
      {"nothing", Bytes{}, "......"},
      {"another document", support::toBytes(std::string(R"({"v":1,"kind":"orgStateRead"})")), "......"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The works are made but not run, so this tests the choice by document alone. The order of the
    // six calls has to follow the columns of the table, as the two strings are compared as they
    // stand.
    std::string took;
    took += w.paseoPlanHTTPReadWork(c.bytes, "FP-1", r.authorized) ? "P" : ".";
    took += w.paseoThinkingHTTPReadWork(c.bytes, r.authorized) ? "T" : ".";
    took += w.paseoServiceTierHTTPReadWork(c.bytes, r.authorized) ? "S" : ".";
    took += w.paseoSessionModelHTTPReadWork(c.bytes, "FP-1", r.authorized) ? "M" : ".";
    took += w.workspaceFilesHTTPWork(c.bytes, kOperation, r.authorized) ? "F" : ".";
    took += w.gitDiffHTTPWork(c.bytes, kOperation, r.authorized, support::Duration::zero()) ? "D" : ".";
    EXPECT_EQ(took, c.takes);
  }
}

TEST(PaseoReadWorks, TheFuzzCorpusIsTakenByOneWorkAtMost) {
  // The replay hands the corpus inputs to the fuzz target, where the property named by this test
  // is checked.
  support::testing::replayCorpus("connector/mailbox/fuzz/corpus/paseo_read_request", fuzz::paseoReadRequest, 18);
}

TEST(PaseoReadWorks, SettingsReadsAnswerTheSourceOrUnavailable) {
  Road r;
  HTTPPaseoReadWorks& w = *r.works;
  const Bytes tierRead = json(tier::Request::forThread("a1", std::nullopt, std::nullopt, std::nullopt));
  // The source's snapshot, in one block.
  const WorkResult answered = r.run(w.paseoServiceTierHTTPReadWork(tierRead, r.authorized));
  ASSERT_TRUE(std::holds_alternative<std::vector<Bytes>>(answered));
  // blocks are counted on the result itself, because documentOf would join several into the same
  // text.
  EXPECT_EQ(std::get<std::vector<Bytes>>(answered).size(), 1u);
  EXPECT_EQ(outcomeOf(support::toBytes(documentOf(answered))), "snapshot");
  // Authorization lost: the work fails unavailable, the source is not asked.
  r.granted = false;
  // Lost authorization ends the work with a Failure, not with a response document. The counter
  // stays at 1, from the answered read above.
  EXPECT_EQ(documentOf(r.run(w.paseoServiceTierHTTPReadWork(tierRead, r.authorized))), "failure unavailable");
  EXPECT_EQ(r.source->tierAsked, 1);
  r.granted = true;
  // Paseo switched off: the source's check fails, so does its answer.
  engine_fakes::EngineProbe(r.road.h.core()).setSwitch(Ecosystem::paseo, false);
  // Here the work does succeed and its document carries the outcome unavailable: the caller is
  // still authorized, and it is the source that refuses.
  EXPECT_EQ(outcomeOf(support::toBytes(documentOf(r.run(w.paseoServiceTierHTTPReadWork(tierRead, r.authorized))))),
            "unavailable");
  // Takes the test's setting of the switch away again, so that the cases below are not unavailable
  // for this reason.
  engine_fakes::EngineProbe(r.road.h.core()).setSwitch(Ecosystem::paseo, std::nullopt);
  // A session-model receipt of an apply never journaled: unknown.
  const model::Request receipt(support::Uuid::random(), "a1", model::Intent::receipt, std::nullopt);
  // The source would have answered a receipt with a snapshot, so unknown shows that the journal
  // was asked instead.
  EXPECT_EQ(outcomeOf(support::toBytes(documentOf(r.run(w.paseoSessionModelHTTPReadWork(json(receipt), "FP-1",
                                                                                          r.authorized))))),
            "unknown");
  // The thinking level without a thinking source on the tunnel: unavailable.
  const thinking::Request thinkingRead("a1", std::nullopt, std::nullopt);
  EXPECT_EQ(outcomeOf(support::toBytes(documentOf(r.run(w.paseoThinkingHTTPReadWork(json(thinkingRead), r.authorized))))),
            "unavailable");
  // No Paseo creation source: the tier and the model catalog are unavailable.
  r.road.h.engine->setCreationSource(Ecosystem::paseo, nullptr);
  // Lets the engine take in the missing source before the next works run.
  r.road.h.poll();
  EXPECT_EQ(outcomeOf(support::toBytes(documentOf(r.run(w.paseoServiceTierHTTPReadWork(tierRead, r.authorized))))),
            "unavailable");
  const model::Request catalog(support::Uuid::random(), "a1", model::Intent::catalog, std::nullopt);
  EXPECT_EQ(outcomeOf(support::toBytes(documentOf(r.run(w.paseoSessionModelHTTPReadWork(json(catalog), "FP-1",
                                                                                          r.authorized))))),
            "unavailable");
}

// The engine's face with a hook when a work takes the Paseo store, answers
// of the test's own in place of the engine's, and an engine that is gone.
class HookedFace final : public PaseoOperationsEngine {
 public:
  // A hook that is not set passes the call to the wrapped face, so a test replaces just the
  // answers it is about and keeps the real engine for the rest.
  explicit HookedFace(std::shared_ptr<PaseoOperationsEngine> inner) : inner_(std::move(inner)) {}
  // With gone set, the face reports the engine as dead although the wrapped one still runs, so a
  // test can lose the engine without tearing the road down.
  bool alive() override { return !gone && inner_->alive(); }
  support::Task<plan::Response> planModeResponse(plan::Request q, std::string d, Authorized a) override {
    // A hooked answer skips the device and the authorization check, so what a test sees of those
    // comes from the stage above the face.
    if (planAnswer) co_return planAnswer(q);
    co_return co_await inner_->planModeResponse(std::move(q), std::move(d), std::move(a));
  }
  support::Task<thinking::Response> thinkingResponse(thinking::Request q, Authorized a) override {
    if (thinkingAnswer) co_return thinkingAnswer(q);
    co_return co_await inner_->thinkingResponse(std::move(q), std::move(a));
  }
  support::Task<tier::Response> serviceTierResponse(tier::Request q, Authorized a) override {
    if (tierAnswer) co_return tierAnswer(q);
    co_return co_await inner_->serviceTierResponse(std::move(q), std::move(a));
  }
  support::Task<model::Response> sessionModelResponse(model::Request q, Authorized a) override {
    // No hook here and no coroutine either: the wrapped face's task is handed on as it is.
    return inner_->sessionModelResponse(std::move(q), std::move(a));
  }
  support::Task<model::Response> sessionModelReceipt(model::Request q, std::string d, Authorized a) override {
    return inner_->sessionModelReceipt(std::move(q), std::move(d), std::move(a));
  }
  std::shared_ptr<store::TolmStore> paseoStore() override {
    // The store is fetched before the hook runs. A hook that replaces the bridge thus leaves the
    // caller holding the store of the bridge that was just replaced.
    auto store = inner_->paseoStore();
    // The hook is emptied before it is called, so it runs once, and a call to paseoStore from
    // inside it does not start it again.
    if (onStore) std::exchange(onStore, nullptr)();
    return store;
  }
  bool paseoEnabled() override { return inner_->paseoEnabled(); }
  std::shared_ptr<MessageDeliveryJournal> journal() override { return inner_->journal(); }
  support::Clock& clock() override { return inner_->clock(); }
  std::shared_ptr<HostBridging> bridge(Ecosystem eco) override { return inner_->bridge(eco); }
  void countCommandHandled() override { inner_->countCommandHandled(); }
  void logCaught(std::string_view where, const std::exception_ptr& error) override { inner_->logCaught(where, error); }
  // Spent after one use, whereas the answer hooks below stay in place until they are changed.
  std::function<void()> onStore;
  std::function<plan::Response(const plan::Request&)> planAnswer;
  std::function<thinking::Response(const thinking::Request&)> thinkingAnswer;
  std::function<tier::Response(const tier::Request&)> tierAnswer;
  bool gone = false;

 private:
  std::shared_ptr<PaseoOperationsEngine> inner_;
};

// A response whose encoding is exactly `bytes` long, by the length of one
// of its texts.
template <class Response>
Response ofEncodedSize(Response response, std::string Response::*text, std::size_t bytes) {
  (response.*text).clear();
  // Measured with the text empty, and every 'k' then adds exactly one byte, as it needs no escape.
  // If the empty response takes 100 bytes, a wanted size of 20,480 gets 20,380 of them. The wanted
  // size must not be below this base, or the subtraction wraps around.
  const std::size_t base = support::encodeJsonText(response).size();
  (response.*text).assign(bytes - base, 'k');
  return response;
}

TEST(PaseoReadWorks, EachSettingKeepsToItsSizeRule) {
  Road r;
  // The works below stand on the hooked face, while the tasks still run on the road's harness.
  const auto face = std::make_shared<HookedFace>(r.face);
  HTTPPaseoReadWorks works(face);
  // The answer hooks capture this by reference, so setting it is enough to change the size of the
  // next reply.
  std::size_t size = 0;
  // A failure yields an empty list, so a refused reply shows up as a wrong number of blocks.
  const auto blocksOf = [&](const WorkResult& result) -> std::vector<std::size_t> {
    std::vector<std::size_t> sizes;
    if (const auto* blocks = std::get_if<std::vector<Bytes>>(&result)) {
      for (const Bytes& block : *blocks) sizes.push_back(block.size());
    }
    return sizes;
  };
  // The plan mode: blocks of 20,480 bytes up to 1,048,576 bytes in all.
  plan::Request planRead("a1", std::nullopt, std::nullopt);
  face->planAnswer = [&](const plan::Request& q) { return ofEncodedSize(plan::Response(q, plan::Outcome::snapshot), &plan::Response::agentID, size); };
  // 51 full blocks of 20,480 bytes make 1,044,480, and the 4,096 bytes left up to 1,048,576 go
  // into a 52nd block.
  size = HTTPPaseoReadWorks::replyLimit;
  std::vector<std::size_t> blocks = blocksOf(r.run(works.paseoPlanHTTPReadWork(json(planRead), "FP-1", r.authorized)));
  ASSERT_EQ(blocks.size(), 52u);
  EXPECT_EQ(blocks.front(), 20480u);
  EXPECT_EQ(blocks.back(), 4096u);
  // At 1,048,577 bytes the reply fails as a whole; it is neither cut short nor sent in part.
  size += 1;
  EXPECT_EQ(documentOf(r.run(works.paseoPlanHTTPReadWork(json(planRead), "FP-1", r.authorized))),
            "failure resultTooLarge");
  // The thinking level: one block of at most 20,480 bytes.
  const thinking::Request thinkingRead("a1", std::nullopt, std::nullopt);
  face->thinkingAnswer = [&](const thinking::Request& q) {
    return ofEncodedSize(thinking::Response(q, thinking::Outcome::snapshot), &thinking::Response::kind, size);
  };
  // A reply of 20,480 bytes just fills the block. The thinking level has no second block to spill
  // into, so the next byte already fails it.
  size = HTTPPaseoReadWorks::blockBytes;
  EXPECT_EQ(blocksOf(r.run(works.paseoThinkingHTTPReadWork(json(thinkingRead), r.authorized))),
            std::vector<std::size_t>{20480u});
  size += 1;
  EXPECT_EQ(documentOf(r.run(works.paseoThinkingHTTPReadWork(json(thinkingRead), r.authorized))),
            "failure resultTooLarge");
  // The service tier: one block of any size.
  const auto tierRead = tier::Request::forThread("a1", std::nullopt, std::nullopt, std::nullopt);
  face->tierAnswer = [&](const tier::Request& q) { return ofEncodedSize(tier::Response(q, tier::Outcome::snapshot), &tier::Response::kind, size); };
  // 2,097,152 bytes, twice the plan mode's limit, still come back as a single block.
  size = 2 * HTTPPaseoReadWorks::replyLimit;
  EXPECT_EQ(blocksOf(r.run(works.paseoServiceTierHTTPReadWork(json(tierRead), r.authorized))),
            std::vector<std::size_t>{size});
  // The engine gone while a work waits to run: unavailable.
  const auto waiting = works.paseoServiceTierHTTPReadWork(json(tierRead), r.authorized);
  face->gone = true;
  EXPECT_EQ(documentOf(r.run(waiting)), "failure unavailable");
}

TEST(PaseoJournaledActions, APlanModeChangeIsAskedOnceForItsDeviceAndStoredUnderItsKey) {
  Road r;
  const auto face = std::make_shared<HookedFace>(r.face);
  HTTPJournaledReplies actions(face);
  int asked = 0;
  // Counts how often the engine is really asked, which the reply bytes alone would not tell.
  face->planAnswer = [&](const plan::Request& q) {
    ++asked;
    return plan::Response(q, plan::Outcome::accepted);
  };
  const plan::Request change("a1", std::string("plan"), std::string("default"));
  const OperationClaim first = r.claim();
  // The "k" passed here does not show in the entry's key. A setting change is filed under its
  // kind, the device's fingerprint and the request id, as the lookup below proves.
  const Bytes reply = r.road.h.run(actions.paseoPlanMode({change}, json(change), "k", first, r.authorized));
  EXPECT_EQ(outcomeOf(reply), "accepted");
  EXPECT_EQ(r.road.h.run(r.road.h.core().messageDeliveryJournal()->receipt("plan:FP-1:" + change.requestID.text())),
            reply);
  // Same operation, now resumed with cursor 0: the reply comes from the journal, so asked stays at
  // 1.
  EXPECT_EQ(r.road.h.run(actions.paseoPlanMode({change}, json(change), "k", r.claim(first.id, 0), r.authorized)), reply);
  EXPECT_EQ(asked, 1);
  // The same request from another device is its own change.
  OperationClaim other = r.claim();
  // The fingerprint is part of the key, so plan:FP-2 with the same request id is an entry of its
  // own and the change is asked again.
  other.fingerprint = "FP-2";
  r.road.h.run(actions.paseoPlanMode({change}, json(change), "k", other, r.authorized));
  EXPECT_EQ(asked, 2);
}

TEST(PaseoReadWorks, ASessionModelCatalogIsCutIntoBlocks) {
  Road r;
  const model::Request catalog(support::Uuid::random(), "a1", model::Intent::catalog, std::nullopt);
  r.source->models = 128;  // the most a catalog holds: about 53 KB
  const WorkResult blocks = r.run(r.works->paseoSessionModelHTTPReadWork(json(catalog), "FP-1", r.authorized));
  // Checked before std::get, which would throw on a failure and lose the text printed here.
  ASSERT_TRUE(std::holds_alternative<std::vector<Bytes>>(blocks)) << documentOf(blocks);
  const auto& list = std::get<std::vector<Bytes>>(blocks);
  // The model texts alone come to 51,200 bytes, more than the 40,960 that two blocks hold, so this
  // catalog needs at least three.
  ASSERT_GT(list.size(), 1u);
  // Every block but the last has to be full; the last holds what is left over. Writing the bound
  // as i + 1 also keeps it from wrapping on an empty list.
  for (std::size_t i = 0; i + 1 < list.size(); ++i) EXPECT_EQ(list[i].size(), HTTPPaseoReadWorks::blockBytes);
  EXPECT_EQ(outcomeOf(support::toBytes(documentOf(blocks))), "snapshot");
}

TEST(PaseoJournaledActions, AServiceTierChangeRunsOnceAndEveryRepeatGetsItsStoredReply) {
  Road r;
  const auto change = tier::Request::forThread("a1", std::nullopt, domain::SessionServiceTier::fast,
                                               domain::SessionServiceTier::standard);
  // Encoded once and sent again unchanged, since a repeat counts as one only with the same
  // payload.
  const Bytes payload = json(change);
  const OperationClaim first = r.claim();
  const Bytes reply = r.road.h.run(r.actions->paseoServiceTier(request::PaseoServiceTier{change}, payload, "k",
                                                               first, r.authorized));
  EXPECT_EQ(outcomeOf(reply), "applied") << text(reply);
  EXPECT_EQ(r.source->tierAsked, 1);
  // Stored under its key: the same bytes for the claim resumed and for a new claim.
  const std::string key = "service-tier:FP-1:" + change.id.text();
  EXPECT_EQ(r.road.h.run(r.road.h.core().messageDeliveryJournal()->receipt(key)), reply);
  EXPECT_EQ(r.road.h.run(r.actions->paseoServiceTier(request::PaseoServiceTier{change}, payload, "k",
                                                     r.claim(first.id, 0), r.authorized)),
            reply);
  // A first claim under a new operation id. Without the stored entry it would run the change a
  // second time.
  EXPECT_EQ(r.road.h.run(r.actions->paseoServiceTier(request::PaseoServiceTier{change}, payload, "k", r.claim(),
                                                     r.authorized)),
            reply);
  EXPECT_EQ(r.source->tierAsked, 1);
  // Another payload under the same request id: unknown, nothing runs.
  auto other = change;
  other.tier = domain::SessionServiceTier::standard;
  other.expected = domain::SessionServiceTier::fast;
  EXPECT_EQ(outcomeOf(r.road.h.run(r.actions->paseoServiceTier(request::PaseoServiceTier{other}, json(other), "k",
                                                               r.claim(), r.authorized))),
            "unknown");
  // A resumed claim whose entry is missing: unknown, nothing runs.
  const auto fresh = tier::Request::forThread("a1", std::nullopt, domain::SessionServiceTier::fast,
                                              domain::SessionServiceTier::standard);
  // A cursor of 3 says that this operation had already published events. With no entry left,
  // nobody can tell whether the change was made, so it is not tried again; a first claim with the
  // same bytes would run.
  EXPECT_EQ(outcomeOf(r.road.h.run(r.actions->paseoServiceTier(request::PaseoServiceTier{fresh}, json(fresh), "k",
                                                               r.claim(support::Uuid::random(), 3), r.authorized))),
            "unknown");
  EXPECT_EQ(r.source->tierAsked, 1);
  // An entry action admission prepared for a claim: another claim is told
  // unknown, the claim it was prepared for runs it.
  const auto prepared = tier::Request::forThread("a1", std::nullopt, domain::SessionServiceTier::fast,
                                                 domain::SessionServiceTier::fast);
  const OperationClaim owner = r.claim();
  // The entry records the owner's operation id along with the payload, which ties the right to run
  // the change to that one claim.
  r.road.h.run(r.road.h.core().messageDeliveryJournal()->prepare("service-tier:FP-1:" + prepared.id.text(), owner.id,
                                                                 json(prepared)));
  // Key and payload both match here. The operation id alone differs, and that is enough for the
  // refusal.
  EXPECT_EQ(outcomeOf(r.road.h.run(r.actions->paseoServiceTier(request::PaseoServiceTier{prepared}, json(prepared),
                                                               "k", r.claim(), r.authorized))),
            "unknown");
  EXPECT_EQ(r.source->tierAsked, 1);
  // The refused claim has not used up the entry: the owner still runs it, and the source's counter
  // goes from 1 to 2.
  EXPECT_EQ(outcomeOf(r.road.h.run(r.actions->paseoServiceTier(request::PaseoServiceTier{prepared}, json(prepared),
                                                               "k", owner, r.authorized))),
            "applied");
  EXPECT_EQ(r.source->tierAsked, 2);
}

TEST(PaseoJournaledActions, ASessionModelApplyIsJournaledAndItsReceiptReadsItBack) {
  Road r;
  const model::Request apply(support::Uuid::random(), "a1", model::Intent::apply, std::string("m1"));
  const Bytes reply = r.road.h.run(r.actions->paseoSessionModel(request::PaseoSessionModel{apply}, json(apply), "k",
                                                                r.claim(), r.authorized));
  EXPECT_EQ(outcomeOf(reply), "confirmed") << text(reply);
  // Copied from the apply to keep its request id, by which the receipt finds the journal entry.
  // The intent changes, and the model id goes because a receipt sets nothing.
  model::Request receipt = apply;
  receipt.intent = model::Intent::receipt;
  receipt.modelID.reset();
  const std::string read =
      documentOf(r.run(r.works->paseoSessionModelHTTPReadWork(json(receipt), "FP-1", r.authorized)));
  // The receipt hands back the very bytes the apply was answered with, not a newly built response.
  EXPECT_EQ(read, text(reply));
  // Another device's receipt of the same id knows of no apply.
  EXPECT_EQ(outcomeOf(support::toBytes(documentOf(r.run(r.works->paseoSessionModelHTTPReadWork(json(receipt), "FP-2",
                                                                                                  r.authorized))))),
            "unknown");
}

TEST(PaseoJournaledActions, SettingChangesAreRefusedBeforeTheJournal) {
  Road r;
  const model::Request catalog(support::Uuid::random(), "a1", model::Intent::catalog, std::nullopt);
  const thinking::Request read("a1", std::nullopt, std::nullopt);
  const auto tierRead = tier::Request::forThread("a1", std::nullopt, std::nullopt, std::nullopt);
  const plan::Request planRead("a1", std::nullopt, std::nullopt);
  // Kept as closures so that each one runs inside the loop, under its own trace and within
  // expectRaises.
  const std::vector<std::pair<std::string, std::function<void()>>> notChanges = {
      {"model catalog", [&] { r.road.h.run(r.actions->paseoSessionModel({catalog}, json(catalog), "k", r.claim(), r.authorized)); }},
      {"thinking read", [&] { r.road.h.run(r.actions->paseoThinking({read}, json(read), "k", r.claim(), r.authorized)); }},
      {"tier read", [&] { r.road.h.run(r.actions->paseoServiceTier({tierRead}, json(tierRead), "k", r.claim(), r.authorized)); }},
      {"plan read", [&] { r.road.h.run(r.actions->paseoPlanMode({planRead}, json(planRead), "k", r.claim(), r.authorized)); }},
  };
  for (const auto& [name, run] : notChanges) {
    SCOPED_TRACE(name);
    // Reads have no place among the journaled actions. They raise an error instead of being
    // answered with an outcome, which a device could take for the result of a change.
    expectRaises(run, relay::RelayTransportError::invalidConfiguration);
  }
  // A device no longer authorized: the cancellation error, nothing journaled.
  const thinking::Request write("a1", "high", thinking::Binding{"claude", "model-1", std::nullopt});
  r.granted = false;
  // Caught by hand, since expectRaises is used for relay transport errors and this one has to be
  // recognised as a cancellation.
  try {
    r.road.h.run(r.actions->paseoThinking({write}, json(write), "k", r.claim(), r.authorized));
    ADD_FAILURE() << "no failure";
  } catch (const std::exception& error) {
    EXPECT_TRUE(support::isCancellation(error)) << error.what();
  }
  // The missing entry matters for what follows: an entry left by the refused attempt would stand
  // in the way of the same request once the device is authorized again.
  EXPECT_FALSE(r.road.h.run(r.road.h.core().messageDeliveryJournal()->receipt("paseo-thinking:FP-1:" + write.id.text())));
  r.granted = true;
  // A thinking change without a thinking source stores the engine's answer once.
  const Bytes first = r.road.h.run(r.actions->paseoThinking({write}, json(write), "k", r.claim(), r.authorized));
  EXPECT_EQ(r.road.h.run(r.road.h.core().messageDeliveryJournal()->receipt("paseo-thinking:FP-1:" + write.id.text())),
            first);
}

TEST(PaseoJournaledActions, AnEngineWithoutAJournalRefusesEveryKind) {
  // A bare harness in place of a Road, so the engine has no delivery journal.
  Harness h;
  h.engine->start();
  h.poll();
  const auto actions = makeHTTPJournaledActions(h.core(), h.slots);
  OperationClaim claim;
  claim.id = support::Uuid::random();
  claim.fingerprint = "FP-1";
  OperationAuthorization yes = [] { return true; };
  const thinking::Request thinkingWrite("a1", "high", thinking::Binding{"claude", "model-1", std::nullopt});
  const auto tierWrite = tier::Request::forThread("a1", std::nullopt, domain::SessionServiceTier::fast,
                                                  domain::SessionServiceTier::standard);
  const model::Request apply(support::Uuid::random(), "a1", model::Intent::apply, std::string("m1"));
  const plan::Request planWrite("a1", std::string("plan"), std::string("default"));
  request::TurnInterrupt interrupt;
  // No bridge is registered for this ecosystem either. With a journal that would answer pending,
  // so the error below shows that the missing journal is decided first.
  interrupt.eco = Ecosystem::happy;
  interrupt.agentID = "a1";
  interrupt.turnID = "t1";
  // The changes are well formed and authorized, so the journal is what they lack. Without it a
  // repeat could not be told from a first attempt, and the action is refused before it runs.
  const std::vector<std::pair<std::string, std::function<void()>>> kinds = {
      {"interrupt", [&] { h.run(actions->turnInterrupt(interrupt, Bytes{1}, "k", claim, yes)); }},
      {"plan", [&] { h.run(actions->paseoPlanMode({planWrite}, json(planWrite), "k", claim, yes)); }},
      {"tier", [&] { h.run(actions->paseoServiceTier({tierWrite}, json(tierWrite), "k", claim, yes)); }},
      {"model", [&] { h.run(actions->paseoSessionModel({apply}, json(apply), "k", claim, yes)); }},
      {"thinking", [&] { h.run(actions->paseoThinking({thinkingWrite}, json(thinkingWrite), "k", claim, yes)); }},
  };
  for (const auto& [name, run] : kinds) {
    SCOPED_TRACE(name);
    expectRaises(run, relay::RelayTransportError::invalidConfiguration);
  }
  h.stop();
}

// Adds a scripted bridge under another ecosystem, so interrupts reach it while the Paseo bridge
// stays attached as it was. The base is complete before this constructor registers the bridge.
struct InterruptRoad : Road {
  InterruptRoad() {
    road.h.engine->registerBridge(Ecosystem::happy, bridge);
    road.h.poll();
    interrupt.eco = Ecosystem::happy;
    interrupt.agentID = "a1";
    interrupt.turnID = "turn-7";
  }
  Bytes send(const OperationClaim& c) {
    // For an interrupt the "stop" passed here does become part of the key, followed by the
    // operation id.
    return road.h.run(actions->turnInterrupt(interrupt, payload, "stop", c, authorized));
  }
  support::Json receipt(const Bytes& reply) { return support::parseJson(text(reply)); }
  // Empty as long as no final reply has been stored for this operation, so it tells a pending
  // answer from a finished one.
  std::optional<Bytes> stored(const OperationClaim& c) {
    return road.h.run(road.h.core().messageDeliveryJournal()->receipt("stop:" + c.id.text()));
  }
  std::shared_ptr<InterruptBridge> bridge = std::make_shared<InterruptBridge>();
  request::TurnInterrupt interrupt;
  // Fixed text that does not follow the fields of interrupt. A test that switches the ecosystem
  // still sends these bytes, and the choice of bridge follows the interrupt itself.
  Bytes payload = support::toBytes(std::string(R"({"kind":"turnInterrupt","agentID":"a1","turnID":"turn-7"})"));
};

TEST(PaseoJournaledActions, AnAcceptedInterruptRunsOncePerOperation) {
  InterruptRoad r;
  const OperationClaim first = r.claim();
  // Taken after the setup, so the checks below measure the interrupt alone.
  const std::uint64_t before = r.commandsHandled();
  const Bytes reply = r.send(first);
  const support::Json receipt = r.receipt(reply);
  EXPECT_EQ(receipt.at("kind"), "commandReceipt");
  EXPECT_EQ(receipt.at("commandID"), "interrupt-a1");
  EXPECT_EQ(receipt.at("state"), "accepted");
  EXPECT_EQ(r.bridge->asked, 1);
  EXPECT_EQ(r.bridge->lastTurn, "turn-7");
  EXPECT_EQ(r.commandsHandled(), before + 1);
  EXPECT_EQ(r.stored(first), reply);
  // The same claim resumed: the stored bytes, nothing runs, the counter stays.
  EXPECT_EQ(r.send(r.claim(first.id, 0)), reply);
  EXPECT_EQ(r.bridge->asked, 1);
  EXPECT_EQ(r.commandsHandled(), before + 1);
  // The same interrupt in a new operation is carried out again.
  r.send(r.claim());
  EXPECT_EQ(r.bridge->asked, 2);
}

TEST(PaseoJournaledActions, AnInterruptThatCannotBeToldAnswersPending) {
  InterruptRoad r;
  // No bridge for the ecosystem: pending, nothing stored; claimed again: pending.
  r.interrupt.eco = Ecosystem::opencode;
  const OperationClaim none = r.claim();
  const support::Json pending = r.receipt(r.send(none));
  EXPECT_EQ(pending.at("state"), "pending");
  // Pending is not final, so there is no time of resolution. The command id is filled in all the
  // same, although no bridge was there to give one.
  EXPECT_TRUE(pending.at("resolvedAt").is_null());
  EXPECT_EQ(pending.at("commandID"), "interrupt-a1");
  // Storing pending would fix it as the answer for good. Left out of the journal, the operation
  // stays open to a later final outcome.
  EXPECT_FALSE(r.stored(none));
  EXPECT_EQ(r.receipt(r.send(none)).at("state"), "pending");
  // A receipt for another command: pending, the counter unchanged.
  r.interrupt.eco = Ecosystem::happy;
  // The bridge now answers with command "other" where "interrupt-a1" is expected. It says
  // accepted, but not about this interrupt, so its state must not be passed on.
  r.bridge->foreign = true;
  const std::uint64_t before = r.commandsHandled();
  const OperationClaim foreign = r.claim();
  EXPECT_EQ(r.receipt(r.send(foreign)).at("state"), "pending");
  EXPECT_EQ(r.commandsHandled(), before);
  EXPECT_FALSE(r.stored(foreign));
}

TEST(PaseoJournaledActions, AFailingBridgeLeavesARejectedReceiptThatRepeatsLearn) {
  InterruptRoad r;
  r.bridge->fails = true;
  const OperationClaim first = r.claim();
  r.road.h.clock->advance(std::chrono::seconds(5));
  const Bytes reply = r.send(first);
  const support::Json receipt = r.receipt(reply);
  // An error from the bridge is turned into a final receipt, unlike a missing bridge or a foreign
  // receipt, which stay pending and unstored.
  EXPECT_EQ(receipt.at("state"), "rejected");
  EXPECT_FALSE(receipt.at("resolvedAt").is_null());
  EXPECT_EQ(r.stored(first), reply);
  // The claim resumed learns the same outcome; the bridge is not asked again.
  EXPECT_EQ(r.send(r.claim(first.id, 0)), reply);
  // The bridge counts a call before it throws, so 1 is the failed attempt itself and the repeat
  // added nothing.
  EXPECT_EQ(r.bridge->asked, 1);
}

TEST(PaseoJournaledActions, AnEntryLeftOpenIsClosedOnceItsLeaseHasPassed) {
  // An attempt stopped between the journal's begin and finish (its entry
  // open under the claim's ticket) answers pending until the journal's
  // begin lease has passed; then the entry is closed as expired for every
  // claim of it, and the interrupt is not carried out.
  InterruptRoad r;
  const OperationClaim first = r.claim();
  // Stands in for an attempt that stopped halfway: the key, the operation id and the payload are
  // those the action would use, and no finish follows.
  const auto begun = r.road.h.run(r.road.h.core().messageDeliveryJournal()->begin(
      "stop:" + first.id.text(), first.id, r.payload, false, std::nullopt));
  // Execute means that the journal gave this caller the right to run, so the entry is now open in
  // its name.
  ASSERT_TRUE(std::holds_alternative<MessageDeliveryJournal::Execute>(begun));
  // Even the claim that owns the entry is not let through again, as the first attempt might still
  // be under way.
  EXPECT_EQ(r.receipt(r.send(first)).at("state"), "pending");
  EXPECT_EQ(r.receipt(r.send(r.claim(first.id, 0))).at("state"), "pending");
  // Advances by the default lease, which fits as long as the engine's journal is made with the
  // default options.
  r.road.h.clock->advance(MessageDeliveryJournal::Options{}.beginLease);
  const Bytes expired = r.send(r.claim(first.id, 0));
  EXPECT_EQ(r.receipt(expired).at("state"), "expired");
  EXPECT_FALSE(r.receipt(expired).at("resolvedAt").is_null());
  // The first claim carries no cursor and gets the same bytes, so the expiry was stored and not
  // worked out anew for the resumed claim.
  EXPECT_EQ(r.send(first), expired);
  // Not one of the sends reached the bridge: an interrupt whose fate is unclear is closed, not
  // repeated.
  EXPECT_EQ(r.bridge->asked, 0);
  // A setting's open entry is closed with outcome unknown, resumed or not.
  const auto change = tier::Request::forThread("a1", std::nullopt, domain::SessionServiceTier::fast,
                                               domain::SessionServiceTier::standard);
  const OperationClaim owner = r.claim();
  const std::string key = "service-tier:FP-1:" + change.id.text();
  r.road.h.run(r.road.h.core().messageDeliveryJournal()->begin(key, owner.id, json(change), false, std::nullopt));
  r.road.h.clock->advance(MessageDeliveryJournal::Options{}.beginLease);
  EXPECT_EQ(outcomeOf(r.road.h.run(r.actions->paseoServiceTier(request::PaseoServiceTier{change}, json(change), "k",
                                                               r.claim(owner.id, 0), r.authorized))),
            "unknown");
  // The closing answer is kept in the journal, so later repeats get this unknown as their stored
  // reply.
  EXPECT_EQ(outcomeOf(r.road.h.run(r.road.h.core().messageDeliveryJournal()->receipt(key)).value()), "unknown");
  EXPECT_EQ(r.source->tierAsked, 0);
}

// --- workspace files and git diffs against a real repository --------------------------

struct WorkspaceRoad {
  // The road is built with the path alone; the repository is created afterwards, in the body. The
  // changed README then differs from what the repository was made with, which gives the diff
  // something to show.
  WorkspaceRoad() : r(agentsIn(dir / "repo")) {
    git::testing::makeRepository(dir / "repo");
    git::testing::writeFile(dir / "repo/README", "changed\n");
  }
  // Static, because it is called while the members are still being built, before the object may be
  // used as a whole.
  static std::vector<domain::AgentSummary> agentsIn(const std::string& repo) {
    domain::AgentSummary a = agent("a1", "claude");
    a.projectDirectory = repo;
    return {a};
  }
  // Registers a new Paseo bridge tunnel (with a store of its own).
  void replaceBridge() {
    // The same descriptor and the same agents as before. What differs is the bridge and its store,
    // so a changed answer comes from the replacement and not from other data.
    auto other = host_testing::FakeTolmHost::make(r.road.host->descriptor(), snapshotOf(agentsIn(dir / "repo")), {},
                                                  {}, domain::HostCapabilities::structuredPermissions, r.road.h.clock);
    replacement = r.road.h.run(BridgeTunnel::make(r.road.h.ioc.get_executor(), r.road.h.clock, other,
                                                  [](const std::string&, const std::map<std::string, std::string>&) {}));
    replacementHost = other;
    r.road.h.engine->registerBridge(Ecosystem::paseo, replacement);
    r.road.h.poll();
  }
  ~WorkspaceRoad() {
    // Stopped here because the destructor's body runs before the members are destroyed, while the
    // road's loop can still carry the stop to its end.
    if (replacement) r.road.h.run(replacement->stop());
  }

  // The order of these members matters: the road's initializer reads dir, so dir has to come
  // before it, and the repository folder also outlives the road on the way down.
  git::testing::GitEnvironment environment;
  git::testing::TempDir dir;
  Road r;
  std::shared_ptr<host_testing::FakeTolmHost> replacementHost;
  std::shared_ptr<BridgeTunnel> replacement;
};

TEST(PaseoWorkspaceReads, FilesAndTheDiffOfTheAgentsWorkspace) {
  WorkspaceRoad w;
  // The document's id and the claimed operation are the same constant, without which the work
  // would not take the request.
  const std::string files =
      documentOf(w.r.run(w.r.works->workspaceFilesHTTPWork(json(filesRequest(kOperation)), kOperation, w.r.authorized)));
  EXPECT_NE(files.find("README"), std::string::npos) << files;
  const std::string diff = documentOf(w.r.run(
      w.r.works->gitDiffHTTPWork(gitDiffBytes("paseo", kOperation.text()), kOperation, w.r.authorized, {})));
  EXPECT_NE(diff.find("gitDiffResponse"), std::string::npos) << diff;
  // README is named because its content was changed after the repository was made.
  EXPECT_NE(diff.find("README"), std::string::npos) << diff;
  // Not authorized: unavailable without the git services.
  w.r.granted = false;
  EXPECT_EQ(documentOf(w.r.run(w.r.works->workspaceFilesHTTPWork(json(filesRequest(kOperation)), kOperation,
                                                                  w.r.authorized))),
            "failure unavailable");
  EXPECT_EQ(documentOf(w.r.run(w.r.works->gitDiffHTTPWork(gitDiffBytes("paseo", kOperation.text()), kOperation,
                                                           w.r.authorized, {}))),
            "failure unavailable");
}

TEST(PaseoWorkspaceReads, ADiffWhoseBridgeIsReplacedMeanwhileIsUnavailable) {
  WorkspaceRoad w;
  // The delay of one second opens a gap between taking the document and reading the workspace, in
  // which the test can swap the bridge.
  const auto work =
      w.r.works->gitDiffHTTPWork(gitDiffBytes("paseo", kOperation.text()), kOperation, w.r.authorized,
                                 std::chrono::seconds(1));
  ASSERT_TRUE(work);
  // Spawned and not run, since run would drive the work to its end and leave no moment to replace
  // the bridge.
  auto running = support::spawn(w.r.road.h.ioc.get_executor(), (*work)());
  w.r.road.h.poll();
  EXPECT_FALSE(running.isDone());  // waiting out its delay
  w.replaceBridge();
  // The manual clock moves by exactly the delay, which lets the waiting work go on, now with
  // another bridge registered.
  w.r.road.h.advance(std::chrono::seconds(1));
  w.r.road.h.waitUntil([&] { return running.isDone(); });
  ASSERT_TRUE(running.isDone());
  const std::string diff = documentOf(support::testing::finishedValue(w.r.road.h.ioc, running));
  // With its quotation marks this matches a value inside a response document; a failed work would
  // read "failure unavailable" without them.
  EXPECT_NE(diff.find("\"unavailable\""), std::string::npos) << diff;
  // The new bridge serves the same folder, so README would show up if the work had simply gone on
  // with it.
  EXPECT_EQ(diff.find("README"), std::string::npos) << diff;
  // A delay cancelled: unavailable.
  auto cancelled = support::spawn(w.r.road.h.ioc.get_executor(), (*work)());
  w.r.road.h.poll();
  cancelled.cancel();
  w.r.road.h.waitUntil([&] { return cancelled.isDone(); });
  // A cancelled delay ends the work as a failure, where the replaced bridge above still got a
  // response document.
  EXPECT_EQ(documentOf(support::testing::finishedValue(w.r.road.h.ioc, cancelled)), "failure unavailable");
}

TEST(PaseoWorkspaceReads, AListingWhoseBridgeIsReplacedOnceItFoundTheStoreIsUnavailable) {
  WorkspaceRoad w;
  const auto hooked = std::make_shared<HookedFace>(w.r.face);
  HTTPPaseoReadWorks works(hooked);
  // Fires inside the work, between its getting the store and using it. The replacement drives the
  // harness again from within the running work, and the work goes on with the old bridge's store.
  hooked->onStore = [&] { w.replaceBridge(); };
  EXPECT_EQ(documentOf(w.r.run(works.workspaceFilesHTTPWork(json(filesRequest(kOperation)), kOperation,
                                                             w.r.authorized))),
            "failure unavailable");
  // Without a Paseo bridge: unavailable.
  w.r.road.h.engine->unregisterBridge(Ecosystem::paseo);
  // The hook was spent in the first half, so this time the listing meets nothing but the missing
  // bridge.
  w.r.road.h.poll();
  EXPECT_EQ(documentOf(w.r.run(works.workspaceFilesHTTPWork(json(filesRequest(kOperation)), kOperation,
                                                             w.r.authorized))),
            "failure unavailable");
}

}  // namespace paseo_operations_test
