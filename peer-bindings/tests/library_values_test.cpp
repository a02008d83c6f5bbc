// Values from the library read by the bindings: the library's own encodings
// read back, then cut short, extended, and given markers and positions that
// name nothing; and the call statuses of the interface turned into errors.

#include "peer-bindings/library_values.h"

#include <gtest/gtest.h>

#include <functional>

#include "peer-bindings/dial_result.h"
#include "peer-bindings/library_calls.h"
#include "peer-bindings/tests/binding_test_support.h"
#include "peer-transport/ffi_values.h"

namespace varn::peer_bindings {
namespace library_values_test {

using support::Bytes;
namespace ffi = peer_transport::ffi;
using testing::codeOf;

// Returns what the body threw, or null when it finished normally, so a test can compare error
// codes in one expression.
std::exception_ptr failureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

std::optional<BindingInternalError> internalError(const std::function<void()>& body) {
  return codeOf<BindingInternalError>(failureOf(body));
}

// The input must not be empty, since pop_back on an empty vector is undefined. The encodings
// passed here all hold bytes.
Bytes cut(Bytes bytes) {
  bytes.pop_back();
  return bytes;
}
Bytes extended(Bytes bytes) {
  bytes.push_back(0);
  return bytes;
}

// The numeric fields differ from each other, so a reader that swapped two of them would fail the
// comparison.
const peer_transport::TransportReply kReply{{1, 2, 3}, "relay", 4, 5, "udp", 6};
const peer_transport::RelayObservation kObservation{"connectionError", "relayUpgradeRejected", 1, 2, 3, 403};

TEST(LibraryValues, TheLibrarysEncodingsReadBackWhole) {
  EXPECT_EQ(detail::readTransportReply(ffi::encodeTransportReply(kReply)), kReply);
  EXPECT_EQ(detail::readRelayObservation(ffi::encodeRelayObservation(kObservation)), kObservation);
  // Both optional fields are absent here and present in kObservation, so the two observations
  // cover both marker values.
  const peer_transport::RelayObservation bare{"connected", std::nullopt, 0, 0, 0, std::nullopt};
  EXPECT_EQ(detail::readRelayObservation(ffi::encodeRelayObservation(bare)), bare);
  const peer_transport::SubscriptionFrame frame{{9}, 10, 11};
  EXPECT_EQ(detail::readOptionalFrame(ffi::encodeOptionalFrame(frame)), frame);
  EXPECT_EQ(detail::readOptionalFrame(ffi::encodeOptionalFrame(std::nullopt)), std::nullopt);
  // Present but empty must stay distinct from absent: an optional without a value does not compare
  // equal to Bytes{}.
  EXPECT_EQ(detail::readOptionalBytes(ffi::encodeOptionalBytes(Bytes{})), Bytes{});
  EXPECT_EQ(detail::readStrings(ffi::encodeStrings({"a:1", "b:2"})), (std::vector<std::string>{"a:1", "b:2"}));
  const peer_transport::ResponseWriteTiming timing{"ID", 1, 2, "submitted", 3, 4};
  EXPECT_EQ(detail::readResponseWriteTiming(ffi::encodeResponseWriteTiming(timing)), timing);
  for (int position = 1; position <= 6; ++position) {
    // Encoded positions count from 1 while the enum's values count from 0: position 1 pairs with
    // value 0, position 6 with value 5.
    const auto error = static_cast<peer_transport::TransportError>(position - 1);
    EXPECT_EQ(detail::readTransportError(ffi::encodeTransportError(error)), error);
  }
}

TEST(LibraryValues, ValuesCutShortOrOverlongAreInternalErrors) {
  // Paired with the readers below by index, so a new kind of value needs an entry at the same
  // place in both arrays.
  const std::pair<const char*, Bytes> encodings[] = {
      {"reply", ffi::encodeTransportReply(kReply)},
      {"observation", ffi::encodeRelayObservation(kObservation)},
      {"timing", ffi::encodeResponseWriteTiming({"ID", 1, 2, "submitted", 3, 4})},
  };
  const std::function<void(const Bytes&)> readers[] = {
      [](const Bytes& b) { detail::readTransportReply(b); },
      [](const Bytes& b) { detail::readRelayObservation(b); },
      [](const Bytes& b) { detail::readResponseWriteTiming(b); },
  };
  for (std::size_t i = 0; i < std::size(readers); ++i) {
    const auto& [name, bytes] = encodings[i];
    // With the last byte gone, the reader asks for more than the buffer holds, which is
    // bufferOverflow.
    EXPECT_EQ(internalError([&, &bytes = bytes] { readers[i](cut(bytes)); }), BindingInternalError::bufferOverflow)
        << name;
    // With a byte added, the value itself reads whole but one byte is left over, which is
    // incompleteData. Leftovers are refused, not ignored.
    EXPECT_EQ(internalError([&, &bytes = bytes] { readers[i](extended(bytes)); }), BindingInternalError::incompleteData)
        << name;
  }
  // The same rule for a call that returns no value: even one byte is too many.
  EXPECT_EQ(internalError([] { detail::readNothing(Bytes{0}); }), BindingInternalError::incompleteData);
  // The four bytes fill the place of the list's count and no string follows. The reader must
  // report the overrun instead of trusting the count.
  EXPECT_EQ(internalError([] {
              detail::readStrings(Bytes{0xFF, 0xFF, 0xFF, 0xFF});
            }),
            BindingInternalError::bufferOverflow);
}

TEST(LibraryValues, MarkersAndPositionsThatNameNothingAreRefused) {
  Bytes observation = ffi::encodeRelayObservation(kObservation);
  // The state is written as a 4-byte length and then its text, so the marker follows at 4 + 15 =
  // 19 for "connectionError". The value 2 is neither of the two an optional's marker may have.
  observation[4 + kObservation.state.size()] = 2;  // the failure code's marker
  EXPECT_EQ(internalError([&] { detail::readRelayObservation(observation); }),
            BindingInternalError::unexpectedOptionalTag);
  // The valid positions are 1 to 6, so this tries the value just below, the one just above and the
  // largest single byte. The position is a big-endian 32-bit number, which is why only the last
  // byte varies.
  for (std::uint8_t position : {0, 7, 0xFF}) {
    const Bytes error{0, 0, 0, position};
    EXPECT_EQ(internalError([&] { detail::readTransportError(error); }), BindingInternalError::unexpectedEnumCase);
  }
}

// Builds the library's own result so that its encoder makes the bytes to be read. With everything
// false the optional fields stay unset, and the reader must give them back as absent, not as zero.
peer_transport::DialResult libraryDial(peer_transport::DialOutcome outcome, bool everything) {
  peer_transport::DialResult r;
  r.outcome = std::move(outcome);
  r.phase = peer_transport::DialPhase::quicHandshake;
  r.runtimeQueueMs = 1;
  r.nativeElapsedMs = 2;
  r.nativeCompletedAtUnixMs = 3;
  r.relayAtStart = {1, 2, 3, 4, 5};
  r.relayAtFinish = {6, 7, 8, 9, 10};
  if (everything) {
    r.quicStartMs = 11;
    r.relayOpenObservedMs = 12;
    r.relayFirstSendObservedMs = 13;
    r.relayFirstReceiveObservedMs = 14;
    r.relayRedialMs = 15;
    r.relayAccessStages = peer_transport::RelayAccessStages{16, 17, 18, 19, 20, 21};
    r.quicLostPackets = 22;
  }
  return r;
}

// A handle no library object has.
constexpr std::uint64_t kUnknownHandle = 0x7FFF'FFFF'FFFF'FFFEull;

// The encoder takes the connection's handle as a separate argument; the outcomes that have no
// connection pass 0 there.
TEST(DialResultReading, ReadsEveryFieldAndAConnectionOnlyForTheConnectedOutcome) {
  const DialResult bare =
      readDialResult(ffi::encodeDialResult(libraryDial(peer_transport::DialDeadlineExceeded{}, false), 0));
  EXPECT_TRUE(std::holds_alternative<DialDeadlineExceeded>(bare.outcome));
  EXPECT_EQ(bare.phase, DialPhase::quicHandshake);
  EXPECT_EQ(bare.relayAtFinish, (RelayCounters{6, 7, 8, 9, 10}));
  EXPECT_FALSE(bare.quicStartMs || bare.relayOpenObservedMs || bare.relayFirstSendObservedMs ||
               bare.relayFirstReceiveObservedMs || bare.relayRedialMs || bare.relayAccessStages ||
               bare.quicLostPackets);

  const DialResult full =
      readDialResult(ffi::encodeDialResult(libraryDial(peer_transport::DialConnectionFailed{}, true), 0));
  EXPECT_TRUE(std::holds_alternative<DialConnectionFailed>(full.outcome));
  EXPECT_EQ(full.relayAccessStages, (RelayAccessStages{16, 17, 18, 19, 20, 21}));
  EXPECT_EQ(full.quicLostPackets, 22u);

  // Position 1 carries a handle: wrapped at once in a connection that owns it.
  const Bytes connected = ffi::encodeDialResult(
      libraryDial(peer_transport::DialConnected{std::shared_ptr<peer_transport::PeerConnection>{}}, false),
      kUnknownHandle);
  const DialResult withConnection = readDialResult(connected);
  ASSERT_TRUE(std::holds_alternative<DialConnected>(withConnection.outcome));
  // The encoded outcome held a null connection, so this number can only have come from the handle
  // in the bytes.
  EXPECT_EQ(std::get<DialConnected>(withConnection.outcome).connection->handle(), kUnknownHandle);
  // Only the last byte is missing, far behind the handle, so the read fails after the connection
  // object has taken the handle.
  EXPECT_EQ(internalError([&] { readDialResult(cut(connected)); }), BindingInternalError::bufferOverflow);
  Bytes badPhase = ffi::encodeDialResult(libraryDial(peer_transport::DialDeadlineExceeded{}, false), 0);
  // Bytes 0 to 3 hold the outcome's position and bytes 4 to 7 the phase's, so index 7 is the
  // phase's low byte. This holds only because the deadline outcome carries no data; a connected
  // one would put its handle in between.
  badPhase[7] = 5;
  EXPECT_EQ(internalError([&] { readDialResult(badPhase); }), BindingInternalError::unexpectedEnumCase);
}

// Puts the error bytes into the library's buffer type, so that checkStatus meets a status of the
// shape a real call leaves behind.
VarnNetIrohCallStatus statusOf(std::int8_t code, const Bytes& error) {
  return VarnNetIrohCallStatus{code, detail::toLibrary(error)};
}

TEST(CallStatus, EveryOutcomeOutsideSuccessBecomesATypedError) {
  ensureReady();
  // The flag declares says whether the called function has a declared error type; it decides if
  // the error bytes may be read as a TransportError.
  auto outcome = [](std::int8_t code, const Bytes& error, bool declares) {
    return failureOf([&] {
      VarnNetIrohCallStatus status = statusOf(code, error);
      detail::checkStatus(status, declares);
    });
  };
  const auto deadline = outcome(VARN_NET_IROH_CALL_ERROR, ffi::encodeTransportError(TransportError::Deadline), true);
  EXPECT_EQ(testing::transportErrorOf(deadline), TransportError::Deadline);
  try {
    std::rethrow_exception(deadline);
  } catch (const support::Error& error) {
    // The detail text names both the error type and its case, not just the case.
    EXPECT_EQ(error.detail(), "VarnNetIroh.TransportError.Deadline");
  }
  // The bytes hold a valid TransportError, but the function declares none, so the status itself
  // counts as the internal error.
  EXPECT_EQ(codeOf<BindingInternalError>(
                outcome(VARN_NET_IROH_CALL_ERROR, ffi::encodeTransportError(TransportError::Remote), false)),
            BindingInternalError::unexpectedCallError);
  // Position 9 lies outside 1 to 6, so the failure to read the error takes the place of the error.
  EXPECT_EQ(codeOf<BindingInternalError>(outcome(VARN_NET_IROH_CALL_ERROR, Bytes{0, 0, 0, 9}, true)),
            BindingInternalError::unexpectedEnumCase);
  EXPECT_EQ(codeOf<BindingInternalError>(outcome(VARN_NET_IROH_CALL_CANCELLED, {}, true)),
            BindingInternalError::cancelledCall);
  EXPECT_EQ(codeOf<BindingInternalError>(outcome(7, {}, true)), BindingInternalError::unexpectedCallStatusCode);
  // A panic's message passes through unchanged; an empty one is replaced by a fixed text, so the
  // detail is never blank.
  for (const auto& [message, detail] :
       {std::pair{std::string(), std::string("the peer library failed without a message")},
        std::pair{std::string("argument 'mode': bad"), std::string("argument 'mode': bad")}}) {
    const auto panic = outcome(VARN_NET_IROH_CALL_UNEXPECTED_ERROR, support::toBytes(message), true);
    ASSERT_EQ(codeOf<BindingInternalError>(panic), BindingInternalError::libraryPanic);
    try {
      std::rethrow_exception(panic);
    } catch (const support::Error& error) {
      EXPECT_EQ(error.detail(), detail);
    }
  }
  // Success gives a null exception_ptr, which converts to false.
  EXPECT_FALSE(outcome(VARN_NET_IROH_CALL_SUCCESS, {}, false));
}

}  // namespace library_values_test
}  // namespace varn::peer_bindings
