// The pairing control client against a scripted HTTPS service on loopback:
// origins, request form, answers and their failures, the enrolment with its
// signature and retries, and the phone's claim.

#include <gtest/gtest.h>

#include "crypto/key_agreement.h"
#include "crypto/signatures.h"
#include "net/https_session.h"
#include "net/url_transport_error.h"
#include "peer-bindings/tests/binding_test_support.h"
#include "peer-listener/testing/listener_test_support.h"
#include "support/json_codec.h"
#include "support/tests/expect_raises.h"

namespace varn::peer_listener {
namespace pairing_control_test {

using namespace std::chrono_literals;
using net::testing::ScriptedReply;
using net::testing::ServedRequest;
using peer_bindings::testing::await;
using peer_bindings::testing::awaitError;
using peer_protocol::IrohPairingFailure;
using peer_protocol::IrohPairingRejection;
using support::Bytes;
using support::Task;
using testing::SessionRig;

// Gives the failure code as an optional, so a different kind of error shows up as a failed
// comparison in the test.
std::optional<IrohPairingFailure> failureOf(const std::exception_ptr& error) {
  return peer_bindings::testing::codeOf<IrohPairingFailure>(error);
}

// A rejection carries two values, the HTTP status and the service's code, so it is caught by type
// here instead of going through codeOf. Another kind of error gives no value. The pointer must not
// be null, because std::rethrow_exception requires an exception.
std::optional<std::pair<std::int64_t, std::string>> rejectionOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const IrohPairingRejection& r) {
    return std::make_pair(r.status(), r.rejectionCode());
  } catch (...) {
    return std::nullopt;
  }
}

class PairingControlTest : public ::testing::Test {
 protected:
  // Declared before the rig, which is built on it: members are constructed in this order and
  // destroyed in reverse, so the context outlives the rig.
  boost::asio::io_context io;
  SessionRig rig{io};
};

TEST_F(PairingControlTest, OnlyTheTrustedOriginIsAccepted) {
  // Fills the sender parameter with an empty reply. The origin is judged in the constructor, which
  // cannot await a request.
  const auto send = [](net::HTTPRequest) -> Task<IrohPairingControl::Reply> { co_return IrohPairingControl::Reply{}; };
  // Each origin breaks one rule for the permitted host control.test: plain http, a query, user
  // information, a fragment, a path and a different host.
  for (const char* origin : {"http://control.test", "https://control.test?x=1", "https://user@control.test",
                             "https://control.test#f", "https://control.test/api", "https://other.test"}) {
    EXPECT_RAISES(IrohPairingFailure::untrustedControl, {
      IrohPairingControl(origin, "control.test", send, rig.clock);
    }) << origin;
  }
  // The accepted forms are the bare origin, a lone trailing slash and an explicit port. A refusal
  // would throw out of the test and fail it.
  IrohPairingControl("https://control.test", "control.test", send, rig.clock);
  IrohPairingControl("https://control.test/", "control.test", send, rig.clock);
  IrohPairingControl("https://control.test:8443", "control.test", send, rig.clock);
}

TEST_F(PairingControlTest, RequestsCarryVersionTypeAndTokenOnlyWhereNamed) {
  // The answer has a member the client does not know, "extra", which must not stop it from
  // decoding.
  rig.handler = [](ServedRequest) -> Task<ScriptedReply> {
    co_return SessionRig::json(200, R"({"paired":true,"claim":"c1","extra":1})");
  };
  const auto control = rig.control();
  EXPECT_EQ(await(io, control.status("kiv", "tolm", "c1", "tok")), (ControlStatus{true, "c1"}));
  const auto& request = rig.server->requests().back();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/pairing/v1/status");
  EXPECT_EQ(request.headers.find("Content-Type"), std::optional<std::string_view>("application/json"));
  EXPECT_EQ(request.headers.find("Authorization"), std::optional<std::string_view>("Bearer tok"));
  const auto body = support::parseJson(request.body);
  // Whole objects are compared, so an additional member, such as the token copied into the body,
  // would fail the test.
  EXPECT_EQ(body, support::parseJson(R"({"claim":"c1","kiv":"kiv","tolm":"tolm","version":1})"));
}

TEST_F(PairingControlTest, AnswersOtherThan200AreRejections) {
  struct Case {
    int status;
    std::string body;
    std::string code;
  };
  // Only 200 counts as success: the 201 body would be a good status answer, yet it is refused. The
  // 409 case takes its code from the JSON "error" member. The 503 case is also well-formed JSON,
  // but at 70,012 bytes it exceeds the bound, so its code is not used and controlUnavailable
  // stands in.
  const Case cases[] = {{201, R"({"paired":true,"claim":"c1"})", "controlUnavailable"},
                        {302, "", "controlUnavailable"},
                        {409, R"({"error":"claimTaken"})", "claimTaken"},
                        {500, "<html><body>oops</body></html>", "controlUnavailable"},
                        // A proxy's error page past the 65,536-byte bound.
                        {502, "<html>" + std::string(100'000, 'p') + "</html>", "controlUnavailable"},
                        {503, R"({"error":")" + std::string(70'000, 'e') + R"("})", "controlUnavailable"}};
  for (const auto& c : cases) {
    rig.handler = [c](ServedRequest) -> Task<ScriptedReply> {
      ScriptedReply reply = SessionRig::json(c.status, c.body);
      // Following this would lead away from the scripted server, and the error would then no
      // longer be a rejection with status 302.
      if (c.status == 302) reply.headers.emplace_back("Location", "https://127.0.0.1:1/pairing/v1/status");
      co_return reply;
    };
    // The server's list grows across the cases, so the count is taken afresh before each call.
    // Exactly one more request also shows that a 5xx answer is not retried here.
    const auto before = rig.server->requests().size();
    const auto rejection = rejectionOf(awaitError(io, rig.control().status("k", "t", "c1", "tok")));
    ASSERT_TRUE(rejection) << c.status;
    EXPECT_EQ(*rejection, std::make_pair(std::int64_t{c.status}, c.code));
    EXPECT_EQ(rig.server->requests().size(), before + 1) << "no redirect followed";
  }
  // With status 200 a wrong member type, here a string for "paired", is a decoding error and not a
  // rejection.
  rig.handler = [](ServedRequest) -> Task<ScriptedReply> {
    co_return SessionRig::json(200, R"({"paired":"yes","claim":"c1"})");
  };
  EXPECT_TRUE(peer_bindings::testing::codeOf<support::DecodeErrorKind>(
      awaitError(io, rig.control().status("k", "t", "c1", "tok"))));
  // An oversized body is treated differently by status: the 502 and 503 cases above still report
  // their status, while a 200 raises the HTTP client's bodyTooLarge.
  rig.handler = [](ServedRequest) -> Task<ScriptedReply> {
    co_return SessionRig::json(200, R"({"paired":true,"claim":")" + std::string(70'000, 'c') + R"("})");
  };
  EXPECT_EQ(peer_bindings::testing::codeOf<net::HTTPClientError>(awaitError(io, rig.control().status("k", "t", "c1", "tok"))),
            net::HTTPClientError::bodyTooLarge)
      << "a 200 answer past the bound is no answer";
  rig.handler = [](ServedRequest) -> Task<ScriptedReply> {
    co_return SessionRig::json(200, R"({"state":"lost","expires":5})");
  };
  EXPECT_TRUE(peer_bindings::testing::codeOf<support::DecodeErrorKind>(
      awaitError(io, rig.control().inviteStatus("k", "i", "tok"))));
  // For a revocation, status 200 is not enough: {"ok":false} becomes invalidProof, and the call
  // completes normally only when ok is true.
  rig.handler = [](ServedRequest) -> Task<ScriptedReply> { co_return SessionRig::json(200, R"({"ok":false})"); };
  EXPECT_EQ(failureOf(awaitError(io, rig.control().revoke("k", "t", "tok"))), IrohPairingFailure::invalidProof);
  rig.handler = [](ServedRequest) -> Task<ScriptedReply> { co_return SessionRig::json(200, R"({"ok":true})"); };
  await(io, rig.control().revoke("k", "t", "tok"));
}

TEST_F(PairingControlTest, EnrolmentSignsTheChallengeAndRetriesTransientFailures) {
  // A fixed seed gives the same key pair on each run, so kiv, the hex of the public key, is known
  // before the request is made.
  const Bytes secret(32, 4);
  const auto pair = crypto::ed25519KeypairFromSeed(secret);
  const std::string kiv = peer_protocol::pairingHex(pair.publicKey);
  const std::string nonce(64, 'a');
  const std::string proof(128, 'b');
  rig.handler = [&](ServedRequest request) -> Task<ScriptedReply> {
    // Enrolment takes two requests: the challenge first, then the signed enrolment, which falls
    // through to the second answer.
    if (request.target == "/pairing/v1/kiv/challenge") {
      co_return SessionRig::json(200, R"({"nonce":")" + nonce + R"(","expires":1900000100,"proof":")" + proof + R"("})");
    }
    co_return SessionRig::json(200, R"({"signingKey":"ab","relay":"https://relay.test/x"})");
  };
  // The slash in the token checks that it reaches the Authorization header unchanged and that the
  // hash below covers the raw text.
  const auto enrolled = await(io, rig.control().enrollKiv(secret, "tok/en"));
  EXPECT_EQ(enrolled, (KivEnrollment{"ab", "https://relay.test/x"}));
  const auto& requests = rig.server->requests();
  ASSERT_EQ(requests.size(), 2u);
  // The challenge is requested without the token; only the second request carries it.
  EXPECT_FALSE(requests[0].headers.contains("Authorization"));
  EXPECT_EQ(support::parseJson(requests[0].body), support::parseJson(R"({"kiv":")" + kiv + R"(","version":1})"));
  EXPECT_EQ(requests[1].headers.find("Authorization"), std::optional<std::string_view>("Bearer tok/en"));
  const auto body = support::parseJson(requests[1].body);
  const std::string message = IrohPairingControl::enrollmentMessage(kiv, nonce, 1900000100, "tok/en");
  // Pins the signed text byte for byte: a JSON array without spaces, the expiry as a bare number,
  // and the token present only as its SHA-256 in hex. Any change in order or spacing would make
  // signatures over the old form fail to verify.
  EXPECT_EQ(message, "[\"varn-tolm kiv enr1\",\"" + kiv + "\",\"" + nonce + "\",1900000100,\"" +
                         peer_protocol::pairingHex(crypto::sha256(support::asBytes("tok/en"))) + "\"]");
  // Text that is not valid hex gives no value, so the assertion must come before the dereference.
  const auto signature = peer_protocol::bytesFromPairingHex(body["signature"].get<std::string>());
  ASSERT_TRUE(signature);
  EXPECT_TRUE(crypto::detachedVerify(*signature, support::asBytes(message), pair.publicKey));
  EXPECT_EQ(body["expires"], 1900000100);

  // A malformed challenge sends no enrol request.
  rig.handler = [](ServedRequest) -> Task<ScriptedReply> {
    // The nonce has the right length but upper-case digits. The expiry of 1 is not the cause: the
    // retry test below enrols with the same expiry and a lower-case nonce.
    co_return SessionRig::json(200, R"({"nonce":")" + std::string(64, 'A') + R"(","expires":1,"proof":")" +
                                        std::string(128, 'b') + R"("})");
  };
  const auto before = rig.server->requests().size();
  EXPECT_EQ(failureOf(awaitError(io, rig.control().enrollKiv(secret, "t"))), IrohPairingFailure::invalidProof);
  EXPECT_EQ(rig.server->requests().size(), before + 1);
}

TEST_F(PairingControlTest, EnrolmentRetriesTwiceAfterPauses) {
  int sent = 0;
  // The sender captures these by reference, so the later parts of the test can change the error
  // and the number of failures without building a new control.
  long failing = net::URLTransportError::timedOut;
  int failuresLeft = 2;
  IrohPairingControl::Send send = [&](net::HTTPRequest request) -> Task<IrohPairingControl::Reply> {
    ++sent;
    // The counter drops only on challenge requests. Starting from 2, the first and second
    // challenges throw and the third is answered.
    if (request.url.ends_with("/challenge") && failuresLeft-- > 0) throw net::URLTransportError::url(failing, "x");
    if (request.url.ends_with("/challenge")) {
      co_return IrohPairingControl::Reply{200, support::toBytes(R"({"nonce":")" + std::string(64, 'a') +
                                                                R"(","expires":1,"proof":")" + std::string(128, 'b') + R"("})")};
    }
    co_return IrohPairingControl::Reply{200, support::toBytes(R"({"signingKey":"k","relay":"r"})")};
  };
  const IrohPairingControl control("https://control.test", "control.test", send, rig.clock);
  auto enrolment = peer_bindings::testing::start(io, control.enrollKiv(Bytes(32, 1), "t"));
  // The clock must not move until the pause has begun; a sleep that started after the advance
  // would be measured from the later time.
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return rig.clock->pendingSleepers() == 1; }));
  rig.clock->advance(500ms);
  // Both conditions are needed: sent reaches 2 before the second pause has been registered with
  // the clock.
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return sent == 2 && rig.clock->pendingSleepers() == 1; }));
  rig.clock->advance(999ms);
  // Lets woken work run, so that a retry sent too early would be counted before the check.
  for (int i = 0; i < 20; ++i) io.poll();
  EXPECT_EQ(sent, 2) << "the second pause is one second";
  rig.clock->advance(1ms);
  EXPECT_EQ(peer_bindings::testing::finish(io, enrolment), (KivEnrollment{"k", "r"}));
  // Three challenges and one enrolment request.
  EXPECT_EQ(sent, 4);

  sent = 0;
  // Three failures use up the first attempt and both retries, so the error comes out after three
  // challenges and no enrolment request is sent.
  failuresLeft = 3;
  failing = net::URLTransportError::cannotFindHost;
  auto failed = peer_bindings::testing::start(io, control.enrollKiv(Bytes(32, 1), "t"));
  for (int pause = 0; pause < 2; ++pause) {
    ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return rig.clock->pendingSleepers() == 1; }));
    // One second covers either pause, the first of 500 ms or the second of one second.
    rig.clock->advance(1s);
  }
  ASSERT_TRUE(peer_bindings::testing::runUntil(io, [&] { return failed->done; }));
  EXPECT_EQ(sent, 3);
  sent = 0;
  failuresLeft = 1;
  // This error is not among the retried ones, so the call ends without the clock being moved.
  failing = net::URLTransportError::badServerResponse;
  EXPECT_TRUE(awaitError(io, control.enrollKiv(Bytes(32, 1), "t")));
  EXPECT_EQ(sent, 1) << "no retry for other failures";
}

TEST_F(PairingControlTest, APhoneClaimsAnInviteWithItsSignature) {
  const testing::Identity phone;
  // The string of 64 d's is the invite's secret part: it is expected below as the bearer token of
  // the claims request.
  const peer_protocol::IrohPairingInvite invite{1, std::string(32, 'c'), std::string(64, 'd'), rig.mac.id, 1'900'000'600};
  rig.handler = [](ServedRequest request) -> Task<ScriptedReply> {
    if (request.target == "/pairing/v1/challenges") {
      co_return SessionRig::json(200, R"({"id":")" + std::string(32, 'e') + R"(","nonce":")" + std::string(64, 'f') +
                                          R"(","expires":1900000500})");
    }
    co_return SessionRig::json(200, R"({"credential":"cred","relay":"https://relay.test"})");
  };
  const std::string claimID(32, '1');
  EXPECT_EQ(await(io, rig.control().claim(invite, phone.secret, claimID)), (Claimed{"cred", "https://relay.test"}));
  const auto& requests = rig.server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].headers.find("Authorization"), std::optional<std::string_view>("Bearer " + std::string(64, 'd')));
  const auto body = support::parseJson(requests[1].body);
  // The id from the challenge answer goes back in the claim, tying the two requests together.
  EXPECT_EQ(body["challenge"], std::string(32, 'e'));
  EXPECT_EQ(body["tolm"], phone.id);
  // A claim id that is not 32 lower-case hex digits: refused before the claims request.
  EXPECT_EQ(failureOf(awaitError(io, rig.control().claim(invite, phone.secret, "not-a-claim"))),
            IrohPairingFailure::invalidProof);
  // The first claim made two requests; the refused one adds only its challenge.
  EXPECT_EQ(rig.server->requests().size(), 3u);
}

}  // namespace pairing_control_test
}  // namespace varn::peer_listener
