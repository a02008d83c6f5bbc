// The pairing session called directly (no transport): grant lookups, grant
// updates, the link check, confirmation and status against the scripted
// control service, the dispatcher with its checks and diagnostics, the
// business gate, and revocation with its rollback.

#include <gtest/gtest.h>

#include <future>
#include <map>

#include "history-images/image_staging.h"
#include "peer-bindings/tests/binding_test_support.h"
#include "peer-listener/testing/fake_peer_engine.h"
#include "peer-listener/testing/listener_test_support.h"
#include "peer-protocol/json_frame.h"
#include "peer-protocol/message_json_impl.h"

namespace varn::peer_listener {
namespace kiv_session_test {

using namespace std::chrono_literals;
using namespace peer_protocol;
using net::testing::ScriptedReply;
using net::testing::ServedRequest;
using peer_bindings::testing::await;
using peer_bindings::testing::awaitError;
using support::Bytes;
using support::Task;
using testing::FakePeerEngine;
using testing::SessionRig;

// The pairing failure an error carries, or an empty optional when it is of another kind, so a
// comparison with a given failure also checks the kind.
std::optional<IrohPairingFailure> failureOf(const std::exception_ptr& error) {
  return peer_bindings::testing::codeOf<IrohPairingFailure>(error);
}

// Calls the session as one phone would, with a scripted store, clock and control service from the
// rig and a fake engine behind the handlers. A test changes those parts and then looks at replies,
// errors, store reads and engine calls.
class SessionTest : public ::testing::Test {
 protected:
  // Writes the approval straight into the store, past the session, so the session learns of it at
  // its next store read. This works after a refused lookup because "no approval" is not cached.
  void grantPhone(const std::string& claim = "claim-1") { rig.store->approvals[phone.id] = claim; }

  // Sends a body through the dispatcher as the fixture's phone and drives the io_context until the
  // reply is there.
  peer_bindings::IrohServerReply handle(const std::string& body, bool uploads = true) {
    return await(io, session.handle(phone.id, support::toBytes(body), handlers, uploads));
  }
  // The same call for requests that are expected to fail, giving the exception instead of a reply.
  std::exception_ptr handleError(const std::string& body, bool uploads = true) {
    return awaitError(io, session.handle(phone.id, support::toBytes(body), handlers, uploads));
  }
  // The operations the engine was asked for.
  std::size_t calls() const { return engine->calls().size(); }
  template <class T>
  std::string body(const T& record) {
    return encodeMessage(record, Slashes::unescaped);
  }

  // The order of these members matters, because each initializer uses the ones above it: the rig
  // needs the context, the session needs the rig, and the handlers need both the rig and the
  // engine.
  boost::asio::io_context io;
  SessionRig rig{io};
  KivPairingSession session = rig.makeSession();
  testing::Identity phone;
  std::shared_ptr<FakePeerEngine> engine = std::make_shared<FakePeerEngine>();
  // The pointer can be replaced although what it points to is const. The gate test uses this to
  // swap in handlers that have no engine yet.
  std::shared_ptr<const KivHandlerContext> handlers = rig.handlers(engine);
};

// The read counter shows what is cached: a grant and the "revoked" marker are, a missing approval
// is not.
TEST_F(SessionTest, GrantLookupsReadTheStoreOnceAndCacheRevoked) {
  EXPECT_EQ(await(io, session.grant(phone.id)), std::nullopt);
  EXPECT_EQ(await(io, session.grant(phone.id)), std::nullopt);
  EXPECT_EQ(rig.store->reads, 2) << "no approval: read again each time";
  grantPhone();
  EXPECT_EQ(await(io, session.grant(phone.id)), "claim-1");
  EXPECT_EQ(await(io, session.grant(phone.id)), "claim-1");
  EXPECT_EQ(rig.store->reads, 3);
  rig.store->approvals["r"] = "revoked";
  EXPECT_EQ(await(io, session.grant("r")), std::nullopt);
  EXPECT_EQ(await(io, session.grant("r")), std::nullopt);
  EXPECT_EQ(rig.store->reads, 4) << "the marker stays cached";
  rig.store->failReads = true;
  // A failed read reaches the caller as an error and leaves nothing behind, so the next lookup
  // goes to the store again.
  EXPECT_TRUE(awaitError(io, session.grant("failing")));
  rig.store->failReads = false;
  EXPECT_EQ(await(io, session.grant("failing")), std::nullopt);
  // A new session reads again.
  auto fresh = rig.makeSession();
  EXPECT_EQ(await(io, fresh.grant(phone.id)), "claim-1");
  // The four reads counted above, the failed one, its repetition and the one by the new session
  // make 7.
  EXPECT_EQ(rig.store->reads, 7);
}

TEST_F(SessionTest, GrantUpdatesFollowTheControlServicesWord) {
  int resolved = 0;
  const auto resolver = [&](ControlStatus status) {
    return [&resolved, status]() -> Task<ControlStatus> {
      ++resolved;
      co_return status;
    };
  };
  // An answer that says "not paired" is a normal result: the phone gets its receipt and the store
  // is not written.
  EXPECT_EQ(support::toString(await(io, session.updateGrant(phone.id, "c1", resolver({false, "c1"})))),
            R"({"claim":"c1","paired":false})");
  EXPECT_TRUE(rig.store->writes.empty());
  // The answer must name the claim that was asked about. A "paired" for "c2" does not grant "c1".
  EXPECT_EQ(failureOf(awaitError(io, session.updateGrant(phone.id, "c1", resolver({true, "c2"})))),
            IrohPairingFailure::invalidProof);
  // With a matching answer the approval goes to the store and to the cache, as the next two checks
  // show.
  EXPECT_EQ(support::toString(await(io, session.updateGrant(phone.id, "c1", resolver({true, "c1"})))),
            R"({"claim":"c1","paired":true})");
  EXPECT_EQ(rig.store->stored(phone.id), "c1");
  EXPECT_EQ(await(io, session.grant(phone.id)), "c1");
  resolved = 0;
  await(io, session.updateGrant(phone.id, "c1", resolver({true, "c1"})));
  EXPECT_EQ(resolved, 0) << "already granted under the claim";
  // A failed write leaves the cache as it was.
  rig.store->failWrites = true;
  // The new claim is resolved but cannot be stored, so it must not become the grant either; the
  // phone keeps the one it had.
  EXPECT_TRUE(awaitError(io, session.updateGrant(phone.id, "c9", resolver({true, "c9"}))));
  EXPECT_EQ(await(io, session.grant(phone.id)), "c1");
  rig.store->failWrites = false;
  // A revoked phone cannot be updated.
  rig.store->approvals["gone"] = "revoked";
  resolved = 0;
  // The marker is found before the service is asked, so even a resolver that would say "paired"
  // cannot bring the phone back.
  EXPECT_EQ(failureOf(awaitError(io, session.updateGrant("gone", "c1", resolver({true, "c1"})))),
            IrohPairingFailure::invalidProof);
  EXPECT_EQ(resolved, 0);
}

TEST_F(SessionTest, TwoUpdatesOfOnePhoneNeverOverlap) {
  support::Go answer;
  bool resolving = false;
  // Stops in the middle of an update until the test signals, which keeps the phone's change open
  // while the other calls are tried.
  KivPairingSession::Resolve slow = [answer, &resolving]() -> Task<ControlStatus> {
    resolving = true;
    co_await answer.wait();
    co_return ControlStatus{true, "c1"};
  };
  auto first = peer_bindings::testing::start(io, session.updateGrant(phone.id, "c1", slow));
  // Waits until the first update has reached its resolver. Without this the second call could
  // start before the first has claimed the phone.
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return resolving; }));
  // The second update fails at once instead of queueing behind the first.
  EXPECT_EQ(failureOf(awaitError(io, session.updateGrant(phone.id, "c1", slow))), IrohPairingFailure::invalidProof);
  // A revocation is refused meanwhile, and the update finishes normally.
  EXPECT_EQ(failureOf(awaitError(io, session.revoke(phone.id, [](const std::string&) {},
                                                    [](std::string) -> Task<void> { co_return; },
                                                    []() -> Task<void> { co_return; }))),
            IrohPairingFailure::invalidProof);
  answer.signal();
  peer_bindings::testing::finish(io, first);
  EXPECT_EQ(await(io, session.grant(phone.id)), "c1");
}

TEST_F(SessionTest, LinkChecksAnswerGrantedPhonesWithTheirOffers) {
  const auto attempt = support::Uuid::random();
  EXPECT_EQ(failureOf(awaitError(io, session.checkLink(LinkCheckRequest(true, attempt), phone.id, true, false))),
            IrohPairingFailure::invalidProof);
  // events() hands over what was reported since it was last called, which is why each check below
  // sees just the two events of its own link check.
  EXPECT_EQ(rig.events(), (std::vector<std::string>{"linkCheckReceived", "linkCheckFailed"}));
  grantPhone();
  EXPECT_EQ(support::toString(await(io, session.checkLink(LinkCheckRequest(true, attempt), phone.id, true, false))),
            R"({"attachmentUpload":true,"authorized":true,"hostName":"Test Mac"})");
  EXPECT_EQ(rig.events(), (std::vector<std::string>{"linkCheckReceived", "linkCheckResponding"}));
  // With neither field set, the answer is the bare JSON value true instead of the object with the
  // offers.
  EXPECT_EQ(support::toString(await(io, session.checkLink(LinkCheckRequest(std::nullopt, std::nullopt), phone.id, true, true))),
            "true");
  EXPECT_TRUE(rig.events().empty()) << "no attempt id, no diagnostics";
}

// The credential is checked on this side first, for the Mac, the phone, the claim and the expiry,
// and the service is asked when all of that holds.
TEST_F(SessionTest, ConfirmationVerifiesTheCredentialBeforeAskingTheService) {
  const std::string claim(32, 'a');
  const std::string invite(32, 'b');
  int approvals = 0;
  // Says "paired" to every request, so the refusals below cannot come from the service. The
  // counter tells whether an approval was asked for.
  rig.handler = [&](ServedRequest request) -> Task<ScriptedReply> {
    if (request.target == "/pairing/v1/approve") ++approvals;
    co_return SessionRig::json(200, R"({"paired":true,"claim":")" + claim + R"("})");
  };
  const auto credential = rig.keys.credential(rig.mac.id, phone.id, invite, claim, 1'900'000'100);
  // Signed for another phone, for another claim, or expired: no service call.
  const testing::Identity other;
  // A wrong phone and a wrong claim give invalidProof, while a credential that is right but out of
  // date gives expired, so a phone can tell the two apart.
  EXPECT_EQ(failureOf(awaitError(io, session.confirmPairing(phone.id, claim,
                                                            rig.keys.credential(rig.mac.id, other.id, invite, claim, 1'900'000'100)))),
            IrohPairingFailure::invalidProof);
  EXPECT_EQ(failureOf(awaitError(io, session.confirmPairing(phone.id, std::string(32, 'c'), credential))),
            IrohPairingFailure::invalidProof);
  EXPECT_EQ(failureOf(awaitError(io, session.confirmPairing(phone.id, claim,
                                                            rig.keys.credential(rig.mac.id, phone.id, invite, claim, 1'800'000'000)))),
            IrohPairingFailure::expired);
  EXPECT_EQ(approvals, 0);
  EXPECT_EQ(support::toString(await(io, session.confirmPairing(phone.id, claim, credential))),
            R"({"claim":")" + claim + R"(","paired":true})");
  EXPECT_EQ(approvals, 1);
  // The invitation is not an argument of confirmPairing, so the one sent here comes out of the
  // credential. Comparing parsed JSON keeps the order of the keys out of the check.
  const auto body = support::parseJson(rig.server->requests().back().body);
  EXPECT_EQ(body, support::parseJson(R"({"claim":")" + claim + R"(","invite":")" + invite + R"(","kiv":")" + rig.mac.id +
                                     R"(","tolm":")" + phone.id + R"(","version":1})"));
  await(io, session.confirmPairing(phone.id, claim, credential));
  EXPECT_EQ(approvals, 1) << "a repeated confirmation of the same claim";
  // An approval that does not pair; a status that does not.
  rig.handler = [&](ServedRequest) -> Task<ScriptedReply> {
    co_return SessionRig::json(200, R"({"paired":false,"claim":")" + claim + R"("})");
  };
  // A second phone is needed because the first already has its grant and would be answered without
  // the service.
  const testing::Identity second;
  EXPECT_EQ(failureOf(awaitError(io, session.confirmPairing(second.id, claim,
                                                            rig.keys.credential(rig.mac.id, second.id, invite, claim, 1'900'000'100)))),
            IrohPairingFailure::invalidProof);
  // The same "not paired" that makes a confirmation fail is an ordinary receipt for a status
  // question.
  EXPECT_EQ(support::toString(await(io, session.pairingStatus(second.id, claim))),
            R"({"claim":")" + claim + R"(","paired":false})");
}

// "pair.status" from phones that never paired: each one used to cost an
// authenticated request at the control service. Now the service is asked
// about such phones at most four times at once and once every 15 s after,
// once a minute per phone; the answer is given from the last one about that
// phone in between, or refused. A claim shown with a valid credential is
// asked about still, and an open invitation of this Mac widens the bound.
TEST_F(SessionTest, StatusQuestionsOfPhonesNeverPairedReachTheServiceAHandfulOfTimes) {
  // Starts the fake clock at the rig's pairing time, so credentials that expire relative to that
  // time are valid. The clock moves when the test advances it, which makes the rates below exact.
  rig.clock->setNow(support::Date::fromUnixSeconds(static_cast<double>(rig.pairingNow)));
  int statusCalls = 0;
  bool failApprovals = false;
  // Reads its flags by reference, so setting failApprovals later changes its answers. Status
  // questions are answered "not paired" with the claim that was asked about, and other requests go
  // to the rig's own routes.
  rig.handler = [&](ServedRequest request) -> Task<ScriptedReply> {
    if (request.target == "/pairing/v1/status") ++statusCalls;
    if (request.target == "/pairing/v1/approve" && failApprovals) co_return SessionRig::json(500, "{}");
    if (request.target == "/pairing/v1/status") {
      const auto asked = support::parseJson(request.body);
      co_return SessionRig::json(200, R"({"paired":false,"claim":")" + asked["claim"].get<std::string>() + R"("})");
    }
    co_return co_await rig.pairingRoutes(std::move(request));
  };
  // Asks through the dispatcher and gives either the answer's text or the error's code, so both
  // outcomes can be counted in one map.
  const auto status = [&](const std::string& tolm, const std::string& claim) -> std::string {
    const std::string question = R"({"method":"pair.status","claim":")" + claim + R"("})";
    try {
      return support::toString(await(io, session.handle(tolm, support::toBytes(question), handlers, true)).bytes);
    } catch (const support::Error& error) {
      return error.code();
    }
  };
  const auto notPaired = [](const std::string& claim) { return R"({"claim":")" + claim + R"(","paired":false})"; };
  std::map<std::string, int> outcomes;
  for (int phone = 0; phone < 20; ++phone) {
    const std::string tolm(64, static_cast<char>('a' + phone % 6));
    // Gives 64 characters in which the phone's number replaces the first ones, such as "13"
    // followed by 62 times 'b'. The number keeps the 20 ids apart although the letters repeat
    // after six phones.
    const std::string id = std::to_string(phone) + tolm.substr(std::to_string(phone).size());
    // Phones 10 to 19 repeat the claims of phones 0 to 9. They are refused all the same, so a kept
    // answer belongs to the phone and not to the claim.
    const std::string claim(32, static_cast<char>('0' + phone % 10));
    for (int ask = 0; ask < 10; ++ask) {
      const std::string answer = status(id, claim);
      ++outcomes[answer == notPaired(claim) ? "not paired" : answer];
    }
  }
  EXPECT_EQ(statusCalls, 4) << "200 questions from 20 phones";
  // Four phones reach the service with their first question and get their other nine answers from
  // it, which makes 4 x 10 = 40. The other 16 phones are refused ten times each, which makes 160.
  EXPECT_EQ(outcomes, (std::map<std::string, int>{{"not paired", 40}, {"invalidProof", 160}}))
      << "the four phones asked about answered from their answer";

  // Later, one more is asked.
  rig.clock->advance(std::chrono::seconds(15));
  // The 15 seconds allow one question: the first new phone takes it and the next is refused, so
  // the count goes from 4 to 5.
  EXPECT_EQ(status(std::string(64, 'f'), std::string(32, 'f')), notPaired(std::string(32, 'f')));
  EXPECT_EQ(status(std::string(64, 'e'), std::string(32, 'e')), "invalidProof");
  EXPECT_EQ(statusCalls, 5);

  // A claim a phone showed a valid credential for (its approval failed) is
  // asked about whatever the rate.
  const std::string claim(32, 'c');
  failApprovals = true;
  const auto credential = rig.keys.credential(rig.mac.id, phone.id, std::string(32, 'b'), claim, rig.pairingNow + 600);
  // The service answers the approval with 500, so the phone has no grant, but its credential has
  // been checked by then and the claim is remembered for it.
  EXPECT_TRUE(awaitError(io, session.confirmPairing(phone.id, claim, credential)));
  for (int ask = 0; ask < 3; ++ask) EXPECT_EQ(status(phone.id, claim), notPaired(claim));
  // Each of the three questions reached the service, 5 + 3 = 8; for such a claim the last answer
  // is not reused either.
  EXPECT_EQ(statusCalls, 8);

  // While an invitation is open, each phone once a minute.
  await(io, session.issueInvitation());
  const std::string invited(64, 'd');
  // The first question goes to the service and the second, within the same minute, gets the kept
  // answer: one call, not two.
  EXPECT_EQ(status(invited, claim), notPaired(claim));
  EXPECT_EQ(status(invited, claim), notPaired(claim));
  EXPECT_EQ(statusCalls, 9);
  rig.clock->advance(std::chrono::minutes(1));
  EXPECT_EQ(status(invited, claim), notPaired(claim));
  EXPECT_EQ(statusCalls, 10);

  // Fresh keys cost nothing: while the invitation is open they reach the
  // service sixteen at once and then one every 5 s, not one each.
  rig.clock->advance(std::chrono::minutes(1));
  // Makes a 64-character key from 62 equal letters and n as two hex digits, so n = 99 ends in "63"
  // and each n below 256 has a key of its own.
  const auto fresh = [](char lead, int n) {
    static constexpr char kHex[] = "0123456789abcdef";
    return std::string(62, lead) + kHex[n / 16] + kHex[n % 16];
  };
  std::map<std::string, int> flood;
  for (int n = 0; n < 100; ++n) {
    const std::string answer = status(fresh('b', n), claim);
    ++flood[answer == notPaired(claim) ? "not paired" : answer];
  }
  // Each key asks once, so no answer can come from an earlier one: 16 reach the service, 84 are
  // refused, and the calls go from 10 to 26.
  EXPECT_EQ(flood, (std::map<std::string, int>{{"not paired", 16}, {"invalidProof", 84}}));
  EXPECT_EQ(statusCalls, 26) << "100 fresh keys while an invitation is open";
  rig.clock->advance(std::chrono::seconds(5));
  EXPECT_EQ(status(fresh('c', 0), claim), notPaired(claim));
  EXPECT_EQ(status(fresh('c', 1), claim), "invalidProof");
  EXPECT_EQ(statusCalls, 27);
}

// Follows a request through the dispatcher's steps in order: the size limit, the decoding, the
// checks on the content, the grant and then the engine. Several steps refuse with the same code,
// so the diagnostics are used to tell them apart.
TEST_F(SessionTest, DispatchBoundsDecodesAndAuthorises) {
  const auto attempt = support::Uuid::random();
  ProjectCatalogRequest projects("paseo", attempt, std::nullopt);
  std::string padded = body(projects);
  // Puts an extra field before the closing brace to reach exactly 8,192 bytes. The 9 taken off are
  // the eight characters of ,"pad":" and the closing quote. The decoder passes over the unknown
  // key.
  padded.insert(padded.size() - 1, ",\"pad\":\"" + std::string(8'192 - padded.size() - 9, 'x') + "\"");
  ASSERT_EQ(padded.size(), 8'192u);
  // A body of exactly the limit is decoded, which the two events show, and fails later for want of
  // a grant.
  EXPECT_EQ(failureOf(handleError(padded)), IrohPairingFailure::invalidProof) << "no grant";
  EXPECT_EQ(rig.events(), (std::vector<std::string>{"projectRequestReceived", "projectRequestFailed"}));
  // One byte more gives the same code but no events, because the body is refused before its
  // attempt id is read.
  EXPECT_EQ(failureOf(handleError(padded + " ")), IrohPairingFailure::invalidProof);
  EXPECT_TRUE(rig.takeReports().empty()) << "an oversized body reports nothing";
  grantPhone();
  const auto reply = handle(padded);
  EXPECT_EQ(engine->calls(), (std::vector<std::string>{"readIrohProjectCatalog:paseo:-"}));
  // The catalog comes back inside a JSON frame and has to be unwrapped before it is parsed.
  EXPECT_TRUE(support::parseJson(support::toString(IRPCJSONFrame::decode(reply.bytes))).contains("revision"));
  EXPECT_EQ(reply.attemptID, attempt);
  const auto reports = rig.takeReports();
  // With a grant the attempt leaves three reports: received, authorized and prepared.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[1].event, "projectRequestAuthorized");
  EXPECT_EQ(reports[2].event, "projectResponsePrepared");
  EXPECT_EQ(reports[2].stage, "projects");
  // Without an attempt id the request is served just the same but nothing is reported.
  EXPECT_EQ(handle(body(ProjectCatalogRequest("paseo", std::nullopt, std::nullopt))).attemptID, std::nullopt);
  EXPECT_TRUE(rig.takeReports().empty());
  // An invalid question answer is refused before the grant is looked up.
  const int readsBefore = rig.store->reads;
  // The empty last argument is what makes this answer invalid. The phone has its grant by now, so
  // the refusal is about the content.
  QuestionResponseRPC question(Bytes{1}, support::Uuid::random(), {});
  EXPECT_EQ(failureOf(handleError(body(question))), IrohPairingFailure::invalidProof);
  EXPECT_EQ(rig.events(), (std::vector<std::string>{"questionRequestReceived", "questionRequestFailed"}));
  EXPECT_EQ(rig.store->reads, readsBefore);
  // A link check goes to the link check, which looks the grant up itself.
  EXPECT_EQ(support::toString(handle(R"({"method":"link.check"})").bytes), "true");
}

// The peer server keeps a connection's slot once a reply is marked granted:
// only answers given under the phone's grant are, never a pairing status
// that says "not paired".
TEST_F(SessionTest, OnlyAnswersUnderAGrantAreMarkedGranted) {
  const std::string claim(32, 'a');
  // The service keeps saying "not paired" for the whole test, so what changes between the two
  // halves is the approval in the store.
  rig.handler = [&](ServedRequest) -> Task<ScriptedReply> {
    co_return SessionRig::json(200, R"({"paired":false,"claim":")" + claim + R"("})");
  };
  const std::string status = R"({"method":"pair.status","claim":")" + claim + R"("})";
  const auto unpaired = handle(status);
  EXPECT_EQ(support::toString(unpaired.bytes), R"({"claim":")" + claim + R"(","paired":false})");
  EXPECT_FALSE(unpaired.granted);
  // The approval carries the same claim as the status question, so that question is now about a
  // phone that does have a grant.
  grantPhone(claim);
  struct Case {
    const char* name;
    std::string body;
  };
  for (const Case& c : {Case{"a catalog", body(ProjectCatalogRequest("paseo", std::nullopt, std::nullopt))},
                        Case{"a link check", R"({"method":"link.check"})"}, Case{"a pairing status", status}}) {
    SCOPED_TRACE(c.name);
    // The status body is the one case expected to come back unmarked, even though its phone is
    // granted.
    const bool isStatus = c.body == status;
    EXPECT_EQ(handle(c.body).granted, !isStatus) << "a pairing status is no request served under a grant";
  }
}

TEST_F(SessionTest, MessagesTakeTheirStagedPicturesUnderTheSameGrant) {
  grantPhone();
  // 4,096 characters is the longest text that is taken; one more is refused.
  MessageSendRPC plain("agent", "m1", std::string(4'096, 'x'), {}, std::nullopt);
  EXPECT_EQ(support::toString(handle(body(plain)).bytes), "accepted");
  MessageSendRPC large("agent", "m1", std::string(4'097, 'x'), {}, std::nullopt);
  const std::size_t callsBefore = calls();
  EXPECT_EQ(failureOf(handleError(body(large))), IrohPairingFailure::invalidProof);
  MessageSendRPC withPicture("agent", "m2", "look", {UploadedImageReference{"i1", Bytes(32, 1)}}, std::nullopt);
  // The first refusal comes from uploads being switched off for the call. With uploads on, the
  // reference is looked up, nothing is staged under it, and the error is one of the image upload
  // and not of the pairing.
  EXPECT_EQ(failureOf(handleError(body(withPicture), false)), IrohPairingFailure::invalidProof) << "uploads off";
  EXPECT_EQ(peer_bindings::testing::codeOf<history_images::IrohImageUploadError>(handleError(body(withPicture))),
            history_images::IrohImageUploadError::missingUpload);
  // None of the three refused messages got as far as the engine.
  EXPECT_EQ(calls(), callsBefore);
}

TEST_F(SessionTest, AForkComputedWhileTheGrantChangesIsNotReturned) {
  grantPhone();
  const TimelineForkRequest fork("agent", "epoch", 5, support::Uuid::random());
  const auto reply = handle(body(fork));
  EXPECT_NE(support::toString(reply.bytes).find("\"request\":{"), std::string::npos);
  EXPECT_EQ(reply.attemptID, fork.attemptID);
  // Runs while the engine is working on the fork and revokes the phone at that moment. The grant
  // was valid when the request was let in, so the refusal can come only from a second look after
  // the engine has answered.
  engine->onCall = [this](std::string) -> Task<void> {
    co_await session.revoke(phone.id, [](const std::string&) {}, [](std::string) -> Task<void> { co_return; },
                            []() -> Task<void> { co_return; });
  };
  EXPECT_EQ(failureOf(handleError(body(fork))), IrohPairingFailure::invalidProof);
  // The operation appears twice: the second fork was computed as well, and its result was held
  // back.
  EXPECT_EQ(engine->calls(), (std::vector<std::string>(2, "readIrohForkContext:agent:epoch:5")));
}

// A cold read of a phone's grant that its store keeps (a keyring whose
// prompt waits for its user) holds the phone's request for its limit only,
// granting nothing; the read goes on, and the grant it finds serves the
// phone's next request without another read.
TEST_F(SessionTest, AColdGrantReadTheStoreKeepsHoldsTheRequestForItsLimitOnly) {
  grantPhone();
  std::promise<void> answer;
  {
    // The store's mutex is taken because its reads can run on another thread while the test sets
    // the field.
    std::lock_guard lock(rig.store->mutex);
    // Makes store reads wait until the promise is fulfilled. The future is shared so that more
    // than one read could wait on it.
    rig.store->holdReads = answer.get_future().share();
  }
  auto held = peer_bindings::testing::start(io, session.grant(phone.id));
  // The clock may be moved only once the time limit is being waited for. Advancing it earlier
  // would let the limit start afterwards and never run out.
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return rig.clock->pendingSleepers() == 1; }));
  rig.clock->advance(KivPairingSession::grantReadLimit);
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return held->done; }));
  // The lookup ended with a value and not with an error, and that value is an empty grant.
  ASSERT_TRUE(held->value);
  EXPECT_FALSE(*held->value);  // nothing granted meanwhile
  answer.set_value();
  // The read, answered late, is cached: the next lookup finds it warm.
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] {
    const auto warm = peer_bindings::testing::start(io, session.authorization()->snapshot(phone.id));
    peer_bindings::testing::runUntil(io, [&] { return warm->done; });
    return warm->value && warm->value->value.has_value();
  }));
  auto next = peer_bindings::testing::start(io, session.grant(phone.id));
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return next->done; }));
  ASSERT_TRUE(next->value);
  EXPECT_EQ(*next->value, "claim-1");
  std::lock_guard lock(rig.store->mutex);
  // The read that outlived its request is the one read there was; the second lookup was served
  // from what it left in the cache.
  EXPECT_EQ(rig.store->reads, 1);
}

TEST_F(SessionTest, TheBusinessGateIsWaitedForAtMostItsLimit) {
  grantPhone();
  // The grant read first: the one wait left is the gate's.
  auto cached = peer_bindings::testing::start(io, session.grant(phone.id));
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return cached->done; }));
  // Handlers without an engine leave the gate closed, so a request that needs the engine has to
  // wait there.
  handlers = rig.handlers(nullptr);  // no engine yet
  auto waiting = peer_bindings::testing::start(io, session.handle(phone.id, support::toBytes(R"({"method":"home.conversations"})"), handlers, true));
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return rig.clock->pendingSleepers() == 1; }));
  rig.clock->advance(9s);
  // Lets any work that is ready run, so that "not done" after 9 seconds means the request is still
  // waiting and not merely that nothing was polled.
  for (int i = 0; i < 20; ++i) io.poll();
  EXPECT_FALSE(waiting->done);
  // The tenth second reaches the limit, and the request fails with a service error instead of a
  // pairing failure.
  rig.clock->advance(1s);
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return waiting->done; }));
  EXPECT_EQ(peer_bindings::testing::codeOf<KivServiceError>(waiting->error), KivServiceError::businessUnavailable);
  EXPECT_EQ(calls(), 0u);
  // Attaching the engine opens the gate of the handlers already in use, so the next request goes
  // through without new ones.
  handlers->gate->attach(engine);
  engine->home.ecosystem = "paseo";
  EXPECT_EQ(support::parseJson(support::toString(handle(R"({"method":"home.conversations"})").bytes))["ecosystem"], "paseo");
  // One call, from the second request. The one that timed out did not run later when the engine
  // arrived.
  EXPECT_EQ(engine->calls(), (std::vector<std::string>{"readIrohHomeConversations"}));

  // A message held at the gate while its phone is revoked is not sent: the
  // grant is looked up again after the wait.
  handlers = rig.handlers(nullptr);
  auto held = peer_bindings::testing::start(
      io, session.handle(phone.id, support::toBytes(body(MessageSendRPC("a", "m", "hello", {}, std::nullopt))), handlers, true));
  // The message has passed its first grant lookup and is now waiting at the gate, so the
  // revocation falls between that lookup and the sending.
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return rig.clock->pendingSleepers() == 1; }));
  // The approval is also removed from the store, so the lookup after the wait finds no grant in
  // the cache or in the store.
  await(io, session.revoke(
                phone.id, [this](const std::string& id) { rig.store->remove(id); },
                [](std::string) -> Task<void> { co_return; }, []() -> Task<void> { co_return; }));
  handlers->gate->attach(engine);
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return held->done; }));
  EXPECT_EQ(failureOf(held->error), IrohPairingFailure::invalidProof);
  EXPECT_EQ(engine->calls(), (std::vector<std::string>{"readIrohHomeConversations"}))
      << "the message never reached the agent";
}

// The steps run in a fixed order: write the "revoked" mark, disconnect the phone, tell the
// service, remove the approval. What a failure leaves behind depends on whether the mark was
// written.
TEST_F(SessionTest, RevocationShutsOutFirstAndRollsBackOnlyAFailedMark) {
  grantPhone();
  std::vector<std::string> steps;
  // This step and the two below note their names, so the test can check which ones ran and in what
  // order.
  const auto removeApproval = [&](const std::string& id) {
    steps.push_back("remove");
    rig.store->remove(id);
  };
  const auto disconnect = [&](std::string) -> Task<void> {
    steps.push_back("disconnect");
    co_return;
  };
  bool serviceFails = false;
  const auto synchronize = [&]() -> Task<void> {
    steps.push_back("synchronize");
    if (serviceFails) peer_protocol::refusePairing(IrohPairingFailure::invalidProof, "not revoked");
    co_return;
  };
  // An id must be exactly 64 hex digits: these are one too short, one too long, and the right
  // length with a letter outside a to f.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'g')}) {
    EXPECT_EQ(failureOf(awaitError(io, session.revoke(bad, removeApproval, disconnect, synchronize))),
              IrohPairingFailure::invalidProof);
  }
  // The mark cannot be written: the earlier grant comes back, nothing else runs.
  rig.store->failWrites = true;
  EXPECT_TRUE(awaitError(io, session.revoke(phone.id, removeApproval, disconnect, synchronize)));
  // The mark comes before all three steps, so when it cannot be written the phone is neither
  // disconnected nor reported to the service.
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(await(io, session.grant(phone.id)), "claim-1");
  rig.store->failWrites = false;
  // The service does not revoke: the phone stays shut out.
  serviceFails = true;
  EXPECT_EQ(failureOf(awaitError(io, session.revoke(phone.id, removeApproval, disconnect, synchronize))),
            IrohPairingFailure::invalidProof);
  // The approval is not removed when the service fails. The mark stays in the store, so the phone
  // is shut out after a restart too, and the revocation can be tried again.
  EXPECT_EQ(steps, (std::vector<std::string>{"disconnect", "synchronize"}));
  EXPECT_EQ(rig.store->stored(phone.id), "revoked");
  EXPECT_EQ(await(io, session.grant(phone.id)), std::nullopt);
  // Again, all steps run.
  serviceFails = false;
  steps.clear();
  // A phone that is already marked is accepted for another revocation, which is how an unfinished
  // one gets completed.
  await(io, session.revoke(phone.id, removeApproval, disconnect, synchronize));
  EXPECT_EQ(steps, (std::vector<std::string>{"disconnect", "synchronize", "remove"}));
  EXPECT_EQ(rig.store->stored(phone.id), std::nullopt);
  // The extra read shows that neither the old grant nor the marker is left in the cache, so a
  // later approval in the store would be seen.
  const int reads = rig.store->reads;
  EXPECT_EQ(await(io, session.grant(phone.id)), std::nullopt);
  EXPECT_EQ(rig.store->reads, reads + 1) << "the cache forgot the phone";
}

}  // namespace kiv_session_test
}  // namespace varn::peer_listener
