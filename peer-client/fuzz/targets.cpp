/*
 * Treats arbitrary bytes as a reply from the Mac: the first byte picks one of nine checks and the
 * rest goes to that check's reader. The checks go through `readTwice`, which demands the same
 * answer both times and lets through no `support::Error` outside the reader's listed enumerations.
 * A refusal of a listed kind is an acceptable result, while an accepted value must also survive
 * being encoded and read again. Readers that need a request to compare with get fixed ones, so a
 * result depends on the input bytes alone.
 */
#include "peer-client/fuzz/targets.h"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "history-images/uploaded_image.h"
#include "peer-client/projects_client.h"
#include "peer-client/tolm_pairing_session.h"
#include "peer-listener/kiv_request.h"
#include "peer-protocol/json_frame.h"
#include "peer-protocol/pairing_records.h"
#include "support/json_codec.h"
#include "support/tests/fuzz_property.h"

namespace varn::peer_client::fuzz {

namespace {

using namespace peer_protocol;
using support::ByteView;
using support::DecodeErrorKind;
using support::testing::require;

// One reading of a reply: its value, or its typed refusal.
template <class T>
struct Reading {
  // `readTwice` fills exactly one of the two: the value when the reader returned, the refusal when
  // it raised a permitted error.
  std::optional<T> value;
  std::optional<support::Error> refusal;
};

// The default key compares whole values with their own equality. A check passes another key when
// it wants to compare some other form of the value, as `turnDiff` does with JSON text.
struct Itself {
  template <class T>
  const T& operator()(const T& value) const {
    return value;
  }
};

// Reads twice: the same value (as `key` sees it) or the same refusal, which
// is one of the `Allowed` enumerations'.
template <class... Allowed, class Read, class Key = Itself>
auto readTwice(const Read& read, const Key& key = {}) {
  using T = std::remove_cvref_t<decltype(read())>;
  const auto once = [&read]() -> Reading<T> {
    try {
      return {read(), std::nullopt};
    } catch (const support::Error& error) {
      // The fold holds if the error belongs to at least one listed enumeration. An exception that
      // is not a `support::Error` is not caught here at all and leaves the check as a fault.
      require((error.as<Allowed>().has_value() || ...), "a reply refused with an error that is not its reader's");
      return {std::nullopt, error};
    }
  };
  Reading<T> first = once();
  const Reading<T> second = once();
  // Presence is compared first, so by the time the refusals are looked at both exist. Domain and
  // code are compared together because two enumerations can use the same number.
  require(first.value.has_value() == second.value.has_value() &&
              (!first.refusal || (first.refusal->domain() == second.refusal->domain() &&
                                  first.refusal->code() == second.refusal->code())),
          "a reply read twice came to two answers");
  if (first.value) require(key(*first.value) == key(*second.value), "a reply read twice came to two values");
  return first;
}

// What the fixed requests of the readings ask.
const support::Uuid& attempt() {
  static const support::Uuid id = *support::Uuid::parse("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
  return id;
}
constexpr std::string_view kClaim = "claim-1";
constexpr std::string_view kImageVersion = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

TimelineForkRequest forkRequest() { return TimelineForkRequest("agent-1", "epoch-1", 3, attempt()); }

// The answer is itself a boolean, so two questions stay apart: whether there is a value, and
// whether that value is true. A reply of false is a successful reading and is written back like
// true.
void questionRecovery(ByteView reply) {
  const auto reading = readTwice<DecodeErrorKind>([&] { return ProjectsClient::questionRecoveryReplyOf(reply); });
  if (!reading.value) return;
  // The listener writes the answer as a bare JSON literal.
  const std::string_view written = *reading.value ? "true" : "false";
  require(ProjectsClient::questionRecoveryReplyOf(support::asBytes(written)) == *reading.value,
          "a question recovery's answer does not read back");
}

void timelineFork(ByteView reply) {
  const TimelineForkRequest request = forkRequest();
  const auto reading = readTwice<DecodeErrorKind, IrohPairingFailure, TimelineForkFailure>(
      [&] { return ProjectsClient::timelineForkReplyOf(reply, request); });
  if (reading.refusal) {
    // A fork failure is the refusal that the reply itself states, so the reply is decoded again
    // without the request and must carry the same failure. Other refusals end the check here.
    if (const auto failure = reading.refusal->as<TimelineForkFailure>()) {
      require(decodeMessage<TimelineForkResponse>(reply).failure == failure, "a fork failure the reply does not carry");
    }
    return;
  }
  const TimelineForkResponse& response = *reading.value;
  // The reader is expected to have raised already for a failure or for a context of another
  // request, so a returned value must show neither.
  require(response.matches(request) && !response.failure, "a fork context that does not answer its request");
  require(ProjectsClient::timelineForkReplyOf(encodeMessageBytes(response, TimelineForkResponse::slashes), request) ==
              response,
          "a fork context does not read back from its encoding");
}

void linkCheck(ByteView reply) {
  const auto reading =
      readTwice<DecodeErrorKind, IrohPairingFailure>([&] { return ProjectsClient::linkCheckReplyOf(reply); });
  if (!reading.value) return;
  // `linkCheckReplyOf` raises when the flag is false, so no unauthorised answer may come back as a
  // value.
  require(reading.value->authorized, "a link check's answer that does not authorise");
  require(ProjectsClient::linkCheckReplyOf(encodeMessageBytes(*reading.value)) == *reading.value,
          "a link check's answer does not read back from its encoding");
}

void pairReceipt(ByteView reply) {
  const std::string claim(kClaim);
  const auto status = readTwice<DecodeErrorKind, IrohPairingFailure>(
      [&] { return TolmPairingSession::decodeApprovalStatus(reply, claim); });
  // `checkConfirmation` gives its answer by returning or raising. The added `true` gives
  // `readTwice` a value to hold for the case where it returns.
  const auto confirmed = readTwice<DecodeErrorKind, IrohPairingFailure>([&] {
    TolmPairingSession::checkConfirmation(reply, claim);
    return true;
  });
  // Comparing the optional with true gives false both for a refused receipt and for a status of
  // false. A receipt saying "not paired" must therefore be refused as a confirmation, though its
  // status reads well.
  require(confirmed.value.has_value() == (status.value == true), "a confirmation and a status of one receipt disagree");
  if (!status.value) return;
  const support::Bytes written = peer_listener::encodePairReceipt(peer_listener::PairReceipt{*status.value, claim});
  require(TolmPairingSession::decodeApprovalStatus(written, claim) == *status.value,
          "a pairing receipt does not read back from its encoding");
}

void catalogFrame(ByteView frame) {
  const auto reading = readTwice<IRPCJSONFrameError, DecodeErrorKind>(
      [&] { return ConnectedHomeReads::projectsFrameOf(frame); });
  if (!reading.value) return;
  const ProjectCatalogWatchFrame::Encoded encoded = reading.value->encodeFrame();
  ProjectCatalogWatchFrame expected = *reading.value;
  // The encoder can leave the catalog out and says so in `hasCatalog`. The expected frame drops it
  // too, or a correct round trip would look unequal.
  if (!encoded.hasCatalog) expected.catalog.reset();
  require(ConnectedHomeReads::projectsFrameOf(IRPCJSONFrame::encode(encoded.bytes)) == expected,
          "a catalog frame does not read back from its encoding");
}

void uploadAcknowledgement(ByteView frame) {
  const auto reading = readTwice<history_images::IrohImageUploadError, DecodeErrorKind>(
      [&] { return ProjectsClient::uploadAcknowledgementOf(frame); });
  if (!reading.value) return;
  // Longer frames have to be refused by the reader; 256 bytes is still allowed and 257 is not.
  require(frame.size() <= 256, "an acknowledgement over 256 bytes read");
  require(ProjectsClient::uploadAcknowledgementOf(encodeMessageBytes(*reading.value)) == *reading.value,
          "an acknowledgement does not read back from its encoding");
}

void turnDiff(ByteView joined) {
  // Snapshots are compared by their JSON text. An absent snapshot stays an empty optional, so it
  // cannot equal a snapshot whatever its text.
  const auto text = [](const std::optional<TurnDiffSnapshot>& snapshot) {
    return snapshot ? std::optional<std::string>(support::encodeJsonText(*snapshot)) : std::nullopt;
  };
  const auto reading = readTwice<DecodeErrorKind, IrohPairingFailure, TurnDiffFailure>(
      [&] { return TurnDiffReply::resultOf(joined, attempt()); }, text);
  if (!reading.value) return;
  // The reader gives back just the result, so a whole reply is built around it with the same
  // attempt before it is encoded.
  const support::Bytes written = TurnDiffReply(attempt(), *reading.value).encodeReply();
  require(text(TurnDiffReply::resultOf(written, attempt())) == text(*reading.value),
          "a turn diff does not read back from its encoding");
}

void skillCatalog(ByteView joined) {
  const auto reading = readTwice<DecodeErrorKind, IrohPairingFailure>(
      [&] { return SkillCatalogReply::decodeReply(joined, attempt()); });
  if (!reading.value) return;
  // The attempt inside the reply has to be the one asked about; otherwise an answer to another
  // request would pass as this one's.
  require(reading.value->attemptID == attempt(), "a skill catalog of another attempt");
  require(SkillCatalogReply::decodeReply(reading.value->encodeReply(), attempt()) == *reading.value,
          "a skill catalog does not read back from its encoding");
}

void objectTicket(ByteView reply) {
  const auto reading = readTwice<HistoryImageTransferFailure>(
      [&] { return ProjectsClient::objectTicketOf(reply, kImageVersion); });
  if (!reading.value) return;
  require(reading.value->version == kImageVersion && reading.value->key.size() == 32,
          "a ticket of another version or key size");
  // The ticket is placed in a fresh access reply, because the reader returns the ticket without
  // the reply that carried it.
  HistoryImageAccessReply written;
  written.detail = *reading.value;
  require(ProjectsClient::objectTicketOf(written.wireBytes(false), kImageVersion) == *reading.value,
          "a ticket does not read back from its encoding");
}

}  // namespace

void replies(ByteView input) {
  // Without a first byte there is no check to choose, and `input[0]` below needs one.
  if (input.empty()) return;
  const ByteView reply = input.subspan(1);
  // The remainder maps each byte value to a check: 9 gives 0 again, and 17 gives 8, which the
  // default takes. An input of one byte runs its check on an empty reply.
  switch (input[0] % 9) {
    case 0: questionRecovery(reply); break;
    case 1: timelineFork(reply); break;
    case 2: linkCheck(reply); break;
    case 3: pairReceipt(reply); break;
    case 4: catalogFrame(reply); break;
    case 5: uploadAcknowledgement(reply); break;
    case 6: turnDiff(reply); break;
    case 7: skillCatalog(reply); break;
    default: objectTicket(reply); break;
  }
}

}  // namespace varn::peer_client::fuzz
