/*
 * Feeds arbitrary bytes to the protocol's decoders and tests what comes out. Each check runs its
 * decoder inside refusingOnly, which swallows the expected typed failures, and uses require to
 * test the rules of a decoded value. A broken rule leaves as std::logic_error, which the fuzz
 * target turns into an abort. Keys and times are fixed, so an input gives the same result on every
 * run.
 */
#include "peer-protocol/fuzz/fuzz_checks.h"

#include <stdexcept>
#include <string>

#include "crypto/signatures.h"
#include "peer-protocol/json_frame.h"
#include "peer-protocol/peer_request.h"

namespace varn::peer_protocol::fuzz {

namespace {

// Throws std::logic_error rather than support::Error, so that refusingOnly does not mistake a
// broken rule for a refusal.
void require(bool holds, const char* what) {
  if (!holds) throw std::logic_error(what);
}

// The view borrows the input's memory and is valid only as long as that input.
std::string_view textOf(support::ByteView bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Runs `body`; a support::Error of one of `Allowed` is a refusal, anything
// else a fault.
template <class... Allowed, class F>
void refusingOnly(F body) {
  // Exceptions that are not a support::Error pass straight through to the caller, which counts
  // them as faults as well.
  try {
    body();
  } catch (const support::Error& error) {
    // The fold asks whether the error holds a value of at least one Allowed type. Allowed must be
    // spelled out at the call, while F is deduced from the lambda.
    if (!(error.as<Allowed>().has_value() || ...)) throw std::logic_error("an unexpected failure: " + error.code());
  }
}

// Lies before the 2,000,000,000 expiry of the invitation built in checkPairing.
constexpr double kNow = 1'900'000'000.0;

// The key pairs come from constant seeds and are derived once, on first use, which keeps later
// inputs cheap. The seeds differ, so the three keys are distinct.
const std::string& localKiv() {
  static const std::string kiv = pairingHex(crypto::ed25519KeypairFromSeed(support::Bytes(32, 1)).publicKey);
  return kiv;
}
const std::string& phone() {
  static const std::string tolm = pairingHex(crypto::ed25519KeypairFromSeed(support::Bytes(32, 2)).publicKey);
  return tolm;
}
const support::Bytes& signingKey() {
  static const support::Bytes key = crypto::ed25519KeypairFromSeed(support::Bytes(32, 9)).publicKey;
  return key;
}

}  // namespace

void checkJsonFrame(support::ByteView input) {
  refusingOnly<IRPCJSONFrameError>([&] {
    const support::Bytes body = IRPCJSONFrame::decode(input);
    require(body.size() <= IRPCJSONFrame::maximumBytes, "a body over 2 MiB");
    // Compares decoded bodies and not the input itself, so the check does not demand that the
    // input was framed the way encode would frame it.
    require(IRPCJSONFrame::decode(IRPCJSONFrame::encode(body)) == body, "a body that does not round-trip");
  });
}

void checkPairing(support::ByteView input) {
  if (input.empty()) return;
  const std::string_view text = textOf(input.subspan(1));
  // The remainder spreads all 256 byte values over the three cases: a first byte of 7 gives 1 and
  // goes to the credential verifier.
  switch (input[0] % 3) {
    case 0:
      refusingOnly<IrohPairingFailure>([&] {
        const auto invite = IrohPairingInvite::scanned(text, 0);
        require(invite.version == 1 && isPairingHex(invite.kiv, 32), "an invitation that breaks its rules");
        require(IrohPairingInvite::scanned(invite.qrCode(), 0) == invite, "an invitation that does not round-trip");
      });
      break;
    case 1:
      refusingOnly<IrohPairingFailure, support::DecodeErrorKind>([&] {
        const auto credential = IrohPairingCredential::verify(text, signingKey(), phone(), localKiv(), kNow);
        require(credential.kiv == localKiv() && credential.tolm == phone() && kNow < credential.expires,
                "a credential that breaks its rules");
      });
      break;
    default:
      refusingOnly<IrohPairingFailure, support::DecodeErrorKind>([&] {
        const auto challenge = decodeMessage<IrohPairingChallenge>(text);
        IrohPairingInvite invite;
        invite.invite = std::string(32, 'a');
        invite.kiv = localKiv();
        invite.expires = 2'000'000'000;
        // The seed of 32 bytes of 2 is the one behind phone(), so the signing key belongs to the
        // phone named in the claim. Only the challenge varies with the input.
        const std::string signature = challenge.signature(invite, phone(), std::string(32, 'c'), support::Bytes(32, 2));
        require(isPairingHex(signature, 64), "a signature that is not 64 bytes of hex");
      });
      break;
  }
}

void checkAttachment(support::ByteView input) {
  const std::string_view text = textOf(input);
  // A text that is no reference yields an empty result here, not an error, so this part runs
  // outside refusingOnly.
  if (const auto reference = IrohHistoryImageReference::fromTimelineReference(text)) {
    require(reference->isValid(), "an invalid reference from a timeline text");
    require(IrohHistoryImageReference::fromTimelineReference(reference->timelineReference()) == reference,
            "a reference that does not round-trip");
  }
  refusingOnly<support::DecodeErrorKind>([&] {
    const auto download = decodeMessage<AttachmentDownloadRPC>(text);
    const auto start = download.startOffset();
    const auto end = download.endOffset();
    // The order is tested before the subtraction, so the difference is taken only when it is not
    // negative. This bound must hold even for a download that isValid would reject; the next one,
    // against the image's size, is asked only of valid downloads.
    require(end >= start && end - start <= AttachmentDownloadRPC::maximumWindowBytes, "a window out of bounds");
    require(!download.isValid() || end <= download.reference.byteCount, "a window past the image");
  });
  refusingOnly<support::DecodeErrorKind>([&] { (void)decodeMessage<AttachmentUploadRPC>(text).isValid(); });
}

void checkHistoryImage(support::ByteView input) {
  // The same bytes go to all three readers in separate calls, so a refusal by one does not keep
  // the others from running.
  refusingOnly<HistoryImageTransferFailure>([&] {
    const support::Bytes preview = HistoryImageAccessReply::decodePreview(input);
    require(!preview.empty() && preview.size() <= HistoryImageAccessRPC::maximumPreviewBytes,
            "a preview out of bounds");
  });
  refusingOnly<HistoryImageTransferFailure>([&] {
    const auto reply = HistoryImageAccessReply::decodeJSON(input);
    // decodeJSON raises a failure that the reply carries, so a returned reply must have none.
    require(!reply.failure, "a failure reply that was not raised");
  });
  refusingOnly<support::DecodeErrorKind>([&] {
    const auto object = decodeMessage<HistoryImageSignedObject>(input);
    (void)object.isAllowed("storage.example");
  });
}

void checkPeerRequest(support::ByteView input) {
  if (input.empty()) return;
  const auto exchange = static_cast<PeerExchange>(input[0] % 3);
  // Grants every method, so that no request is turned away for a missing grant before its decoding
  // is exercised.
  const GrantCheck all = [](std::string_view) { return true; };
  refusingOnly<IrohPairingFailure, support::DecodeErrorKind>([&] {
    const PeerRequest request = receivePeerRequest(exchange, input.subspan(1), all);
    require(!methodOf(request).empty(), "a request without a method");
  });
}

}  // namespace varn::peer_protocol::fuzz
