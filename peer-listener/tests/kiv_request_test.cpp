// Request decoding, the pairing records, the failure-code table and the
// authorization state's rules.

#include <gtest/gtest.h>

#include "history-images/archive_header.h"
#include "history-images/uploaded_image.h"
#include "peer-bindings/iroh_client.h"
#include "peer-bindings/tests/binding_test_support.h"
#include "peer-listener/host_attempt_diagnostic.h"
#include "peer-listener/kiv_authorization_state.h"
#include "peer-listener/kiv_case_decoding.h"
#include "peer-listener/kiv_request.h"
#include "peer-protocol/history_image_messages.h"
#include "peer-protocol/json_frame.h"
#include "peer-protocol/pairing_records.h"
#include "peer-protocol/peer_request.h"

namespace varn::peer_listener {
namespace kiv_request_test {

using namespace peer_protocol;
using peer_bindings::testing::await;
using support::Bytes;

KivRequest decode(std::string_view body) { return decodeKivRequest(support::asBytes(body)); }

// Turns the outcome into a value: the exception that decoding threw, or null when the body
// decodes, so that a test can look at the kind of failure instead of just seeing a throw.
std::exception_ptr decodeError(std::string_view body) {
  try {
    decode(body);
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

// The tests tell two refusals apart. invalidProof answers a body that parses but asks for
// something that is refused, and a DecodeErrorKind, whichever one it is, answers a body that
// cannot be read as a request.
bool isInvalidProof(const std::exception_ptr& error) {
  return peer_bindings::testing::codeOf<IrohPairingFailure>(error) == IrohPairingFailure::invalidProof;
}
bool isDecodeError(const std::exception_ptr& error) {
  return peer_bindings::testing::codeOf<support::DecodeErrorKind>(error).has_value();
}

// A status question needs a claim alone and drops a credential sent with it, while a confirmation
// needs both fields.
TEST(KivRequest, DecodesPairingCommands) {
  EXPECT_EQ(std::get<kiv_request::Status>(decode(R"({"method":"pair.status","claim":"c1"})")).claim, "c1");
  EXPECT_EQ(std::get<kiv_request::Status>(decode(R"({"method":"pair.status","claim":"c1","credential":"x"})")).claim,
            "c1");
  const auto confirm = std::get<kiv_request::Confirm>(decode(R"({"method":"pair.confirm","claim":"c1","credential":"x"})"));
  EXPECT_EQ(confirm, (kiv_request::Confirm{"c1", "x"}));
  // A missing credential and a claim of the wrong type count as unreadable bodies, so they give
  // decode errors and not invalidProof.
  EXPECT_TRUE(isDecodeError(decodeError(R"({"method":"pair.confirm","claim":"c1"})")));
  EXPECT_TRUE(isDecodeError(decodeError(R"({"method":"pair.status","claim":5})")));
  EXPECT_TRUE(std::holds_alternative<HomeConversationsRequest>(decode(R"({"method":"home.conversations","limit":5})")));
}

TEST(KivRequest, RefusesMethodsItDoesNotServe) {
  // These bodies are readable objects with a string for a method, so they get past the parsing and
  // fail on the name. The empty name belongs here too: it is a string, just not one that is
  // served.
  for (const char* body : {R"({"method":"operation.watch","operationID":"op"})", R"({"method":"attachment.historyAccess"})",
                           R"({"method":"Projects.list","ecosystem":"paseo"})", R"({"method":""})"}) {
    EXPECT_TRUE(isInvalidProof(decodeError(body))) << body;
  }
  // Here the method cannot even be read: no JSON, an array in place of an object, no method key,
  // and a method that is a number.
  for (const char* body : {"not json", "[1]", R"({"claim":"c"})", R"({"method":7})"}) {
    EXPECT_TRUE(isDecodeError(decodeError(body))) << body;
  }
}

// A subagent history must name a parent that is not empty, and a plain history must not carry the
// parent field at all. Both methods decode to the same request type.
TEST(KivRequest, HistoryRequestsKeepTheParentRule) {
  // The shared tail of each body. The pieces put before it end in a comma and the closing brace is
  // added last, so each concatenation is valid JSON and a refusal can come from the parent rule
  // alone.
  const std::string base = R"("agentID":"a","limit":20)";
  EXPECT_TRUE(std::holds_alternative<TimelineHistoryRequest>(decode(R"({"method":"timeline.history",)" + base + "}")));
  EXPECT_TRUE(std::holds_alternative<TimelineHistoryRequest>(
      decode(R"({"method":"timeline.subagent.history","parentAgentID":"p",)" + base + "}")));
  // The third body shows that an empty parent is not treated as an absent one: the plain history
  // is refused for the key being there.
  for (const std::string& body : {R"({"method":"timeline.subagent.history",)" + base + "}",
                                 R"({"method":"timeline.subagent.history","parentAgentID":"",)" + base + "}",
                                 R"({"method":"timeline.history","parentAgentID":"",)" + base + "}",
                                 R"({"method":"timeline.history","parentAgentID":"p",)" + base + "}"}) {
    EXPECT_TRUE(isInvalidProof(decodeError(body))) << body;
  }
}

// The payload travels as base64 and is held as decoded bytes: "AQI=" gives 1 and 2, and "Aw=="
// gives 3.
TEST(KivRequest, PayloadRequestsKeepOnlyTheirPayload) {
  EXPECT_EQ(std::get<kiv_request::PushControl>(decode(R"({"method":"push.control","payload":"AQI="})")).payload,
            (Bytes{1, 2}));
  EXPECT_EQ(std::get<kiv_request::ServiceTier>(decode(R"({"method":"session.serviceTier","payload":"Aw=="})")).payload,
            (Bytes{3}));
}

// How many cases of `Variant` serve `method`, and every method they serve.
template <class Variant, std::size_t... I>
int servingCases(std::string_view method, std::index_sequence<I...>) {
  // Adds the matches up instead of joining them with "or", so a method that two cases claim gives
  // 2 and fails a comparison with 1. A fold over + needs at least one alternative in the variant.
  return (static_cast<int>(kiv_decoding::serves<std::variant_alternative_t<I, Variant>>(method)) + ...);
}
// Builds the index list that the overload above expands, one index for each alternative of the
// variant.
template <class Variant>
int servingCases(std::string_view method) {
  return servingCases<Variant>(method, std::make_index_sequence<std::variant_size_v<Variant>>{});
}
// Appends the method lists in the order of the variant's alternatives. A method listed by two
// cases would appear twice, since nothing is merged here.
template <class Variant, std::size_t... I>
std::vector<std::string_view> servedMethods(std::index_sequence<I...>) {
  std::vector<std::string_view> methods;
  (methods.insert(methods.end(), kiv_decoding::KivCase<std::variant_alternative_t<I, Variant>>::methods.begin(),
                  kiv_decoding::KivCase<std::variant_alternative_t<I, Variant>>::methods.end()),
   ...);
  return methods;
}
template <class Variant>
std::vector<std::string_view> servedMethods() {
  return servedMethods<Variant>(std::make_index_sequence<std::variant_size_v<Variant>>{});
}

// The decoders serve the message set's table exactly: each method of an
// exchange by one case (history image access is answered before the unary
// dispatcher, duplex streams have readers of their own), and no case a
// method the table does not list for its exchange.
TEST(KivRequest, TheCasesServeTheMethodTableExactly) {
  // Two passes are needed. This one goes from the table to the cases and finds a method left out
  // or served twice; the loops below go from the cases to the table and find a case whose method
  // is not listed for its exchange.
  for (const PeerMethod& entry : peerMethods()) {
    SCOPED_TRACE(std::string(entry.method));
    switch (entry.exchange) {
      case PeerExchange::request:
        EXPECT_EQ(servingCases<KivRequest>(entry.method), entry.method == HistoryImageAccessRPC::kMethod ? 0 : 1);
        break;
      case PeerExchange::subscription:
        EXPECT_EQ(servingCases<KivSubscription>(entry.method), 1);
        break;
      case PeerExchange::duplex:
        break;
    }
  }
  for (const std::string_view method : servedMethods<KivRequest>()) {
    EXPECT_TRUE(findPeerMethod(method, PeerExchange::request)) << method;
  }
  for (const std::string_view method : servedMethods<KivSubscription>()) {
    EXPECT_TRUE(findPeerMethod(method, PeerExchange::subscription)) << method;
  }
}

// The exact text matters here: keys come out in alphabetical order, the slash in "a/b" is not
// escaped, and an absent credential leaves its key out instead of writing null.
TEST(PairingRecords, EncodeAndDecodeByteExact) {
  EXPECT_EQ(support::toString(encodePairCommand(PairCommand{"pair.status", "c1", std::nullopt})),
            R"({"claim":"c1","method":"pair.status"})");
  EXPECT_EQ(support::toString(encodePairCommand(PairCommand{"pair.confirm", "c1", "a/b"})),
            R"({"claim":"c1","credential":"a/b","method":"pair.confirm"})");
  // Reading is more lenient than writing: an explicit null is taken as no credential.
  EXPECT_EQ(decodePairCommand(support::asBytes(R"({"method":"pair.status","claim":"c1","credential":null})")).credential,
            std::nullopt);
  EXPECT_EQ(support::toString(encodePairReceipt(PairReceipt{true, "c1"})), R"({"claim":"c1","paired":true})");
  EXPECT_THROW(decodePairReceipt(support::asBytes(R"({"paired":true})")), support::DecodeError);
}

// Gives the diagnostic code for an error, with the caller's cancelled flag off unless a test sets
// it.
std::string codeOf(std::exception_ptr error, bool cancelled = false) {
  return HostAttemptDiagnostic::failureCode(error, cancelled);
}
// Wraps an enum value in the support error type, as the failures in the table below are thrown.
template <class E>
std::exception_ptr errorOf(E code) {
  return std::make_exception_ptr(support::Error(code));
}

TEST(FailureCodes, FollowTheTableInOrder) {
  // The cancelled flag is looked at before the error: the same error without the flag gives
  // "pairingGrantNotFound" two lines further down.
  EXPECT_EQ(codeOf(errorOf(ApprovalRecoveryFailure::notGranted), true), "cancelled");
  EXPECT_EQ(codeOf(support::cancellationError()), "cancelled");
  EXPECT_EQ(codeOf(errorOf(ApprovalRecoveryFailure::notGranted)), "pairingGrantNotFound");
  EXPECT_EQ(codeOf(errorOf(ApprovalRecoveryFailure::unconfirmed)), "pairingGrantRecoveryUnconfirmed");
  // Some codes are renamed on the way, such as Remote to "remoteRejected" and capacity to
  // "imageStagingUnavailable", while others keep the name of their enum value.
  EXPECT_EQ(codeOf(errorOf(peer_bindings::TransportError::Remote)), "remoteRejected");
  EXPECT_EQ(codeOf(errorOf(peer_bindings::TransportError::Deadline)), "deadlineExceeded");
  EXPECT_EQ(codeOf(errorOf(peer_bindings::IrohTransportFailure::requestFailed)), "requestFailed");
  EXPECT_EQ(codeOf(errorOf(WatchFailure::streamClosed)), "streamClosed");
  EXPECT_EQ(codeOf(errorOf(history_images::IrohImageUploadError::capacity)), "imageStagingUnavailable");
  EXPECT_EQ(codeOf(errorOf(ChunkedReadFailure::resultTooLarge)), "resultTooLarge");
  EXPECT_EQ(codeOf(errorOf(history_images::IrohImageArchiveFailure::quotaExceeded)), "quotaExceeded");
  EXPECT_EQ(codeOf(errorOf(HistoryImageTransferFailure::busy)), "busy");
  // A field missing from a message and a broken frame share one code.
  EXPECT_EQ(codeOf(std::make_exception_ptr(support::DecodeError::keyNotFound("x"))), "invalidResponse");
  EXPECT_EQ(codeOf(errorOf(IRPCJSONFrameError::InvalidFrame)), "invalidResponse");
  // A rejection with a status number and a local pairing failure end in the same code, so the
  // diagnostic does not tell which of them it was.
  EXPECT_EQ(codeOf(std::make_exception_ptr(IrohPairingRejection(409, "x"))), "authorizationFailed");
  EXPECT_EQ(codeOf(errorOf(IrohPairingFailure::untrustedControl)), "authorizationFailed");
  EXPECT_EQ(codeOf(std::make_exception_ptr(std::filesystem::filesystem_error("x", std::error_code()))), "localFailure");
  EXPECT_EQ(support::enumFromRaw<ChunkedReadFailure>("resultTooLarge"), ChunkedReadFailure::resultTooLarge);
  EXPECT_EQ(support::enumFromRaw<ChunkedReadFailure>("other"), std::nullopt);
  // Elapsed time is cut down to whole milliseconds, not rounded: 1,900 microseconds give 1.
  EXPECT_EQ(elapsedMilliseconds(support::Instant{}, support::Instant{} + std::chrono::microseconds(1'900)), 1);
}

// Holds one authorization state and the io_context that its calls run on. The context is declared
// first because the state takes its executor, and is therefore also destroyed last.
class AuthorizationStateTest : public ::testing::Test {
 protected:
  using Snapshot = KivAuthorizationState::Snapshot;
  boost::asio::io_context io;
  KivAuthorizationState state{io.get_executor()};
  const std::string d = "device";
};

// A cold read takes a snapshot, reads the store and offers the result with that snapshot. The
// offer fills an entry that is still empty, and the caller gets back what the entry then holds.
TEST_F(AuthorizationStateTest, ColdReadsFillOnlyUnchangedEmptyEntries) {
  EXPECT_EQ(await(io, state.snapshot(d)), Snapshot{});
  EXPECT_EQ(await(io, state.cache(std::string("A"), d, Snapshot{})), "A");
  // The second reader brings "B" but finds the entry filled, so it is given "A". Filling an entry
  // leaves its revision at 0.
  EXPECT_EQ(await(io, state.cache(std::string("B"), d, Snapshot{})), "A");
  EXPECT_EQ(await(io, state.snapshot(d)), (Snapshot{"A", 0}));
  EXPECT_EQ(await(io, state.cache(std::nullopt, "other", Snapshot{})), std::nullopt);
  EXPECT_EQ(await(io, state.snapshot("other")), Snapshot{});
  // The marker "revoked" is kept in the entry but comes back as no grant, and it bars a later
  // mutation of that device.
  EXPECT_EQ(await(io, state.cache(std::string("revoked"), "gone", Snapshot{})), std::nullopt);
  EXPECT_FALSE(await(io, state.beginMutation("gone")));
}

TEST_F(AuthorizationStateTest, ChangesWinOverOlderReads) {
  // Taken before the revocation, this snapshot stands for a store read that is still under way
  // when the change begins.
  const Snapshot before = await(io, state.snapshot(d));
  ASSERT_TRUE(await(io, state.beginRevocation(d)));
  EXPECT_EQ(await(io, state.cache(std::string("A"), d, before)), std::nullopt) << "a revocation began meanwhile";
  // Ends the change without giving it a result.
  await(io, state.abandonMutation(d));

  const std::string e = "e";
  const Snapshot cold = await(io, state.snapshot(e));
  ASSERT_TRUE(await(io, state.beginMutation(e)));
  // A device has one change at a time: while the first is open, a second mutation and a revocation
  // are both turned away at once instead of waiting.
  EXPECT_FALSE(await(io, state.beginMutation(e)));
  EXPECT_FALSE(await(io, state.beginRevocation(e)));
  // The finished value stays in place against the older read, which offers "old" with its earlier
  // snapshot and is handed "new".
  await(io, state.finishMutation(std::string("new"), e));
  EXPECT_EQ(await(io, state.cache(std::string("old"), e, cold)), "new");
}

TEST_F(AuthorizationStateTest, RevocationsRaiseTheRevisionAndRollBack) {
  await(io, state.cache(std::string("A"), d, Snapshot{}));
  // Beginning returns the entry as it was, which the caller needs to undo the revocation, and puts
  // the marker in its place at once.
  const auto before = await(io, state.beginRevocation(d));
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, (Snapshot{"A", 0}));
  EXPECT_EQ(await(io, state.snapshot(d)), (Snapshot{"revoked", 1}));
  // Undoing brings the value back but not the revision. Each begin and each finish adds one: 0 to
  // 1 to 2 here, then 3 and 4 for the completed revocation, so a read begun before any of these
  // steps can be told to be out of date.
  await(io, state.finishMutation(before->value, d));
  EXPECT_EQ(await(io, state.snapshot(d)), (Snapshot{"A", 2})) << "rolled back";
  ASSERT_TRUE(await(io, state.beginRevocation(d)));
  await(io, state.finishMutation(std::nullopt, d));
  EXPECT_EQ(await(io, state.snapshot(d)), (Snapshot{std::nullopt, 4})) << "completed";
  // An entry cached as "revoked" can be revoked again.
  await(io, state.cache(std::string("revoked"), "r", Snapshot{}));
  const auto again = await(io, state.beginRevocation("r"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->value, "revoked");
}

}  // namespace kiv_request_test
}  // namespace varn::peer_listener
