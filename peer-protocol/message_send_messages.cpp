/*
 * Validates message sends and answers, and moves a message either as one plain call or as a
 * chunked stream. On the sending side the message is checked, encoded and then routed by size; on
 * the receiving side an assembly collects the chunks and decodes and checks the result. Both sides
 * use MessageSendRPC::text as the test of a valid message and the same chunk size, so a change to
 * either rule affects both ends.
 */
#include "peer-protocol/message_send_messages.h"

#include <set>

#include "peer-bindings/irpc_client.h"
#include "peer-protocol/message_json_impl.h"
#include "peer-protocol/message_rules.h"
#include "peer-protocol/pairing_records.h"
#include "support/text.h"
#include "support/utf8.h"

namespace varn::peer_protocol {

VARN_DEFINE_PEER_MESSAGE(MessageSendRPC)
VARN_DEFINE_PEER_MESSAGE(MessageSendStreamHeader)
VARN_DEFINE_PEER_MESSAGE(ApprovalResponseRPC)
VARN_DEFINE_PEER_MESSAGE(QuestionResponseRPC)
VARN_DEFINE_PEER_MESSAGE(QuestionRecoveryRPC)
VARN_DEFINE_PEER_MESSAGE(TurnInterruptRPC)

namespace {

constexpr std::size_t kSourceBytes = 4'096;
constexpr std::uint64_t kPlainDeadlineMs = 15'000;
constexpr std::uint64_t kStreamOpenDeadlineMs = 8'000;
constexpr std::uint64_t kChunkDeadlineMs = 15'000;
constexpr std::size_t kPlainDocumentBytes = 8'192;

}  // namespace

MessageSendRPC::MessageSendRPC(std::string agentID, std::string messageID, std::string_view text,
                               std::vector<UploadedImageReference> images, std::optional<support::Bytes> forkContext)
    : agentID(std::move(agentID)),
      messageID(std::move(messageID)),
      body(support::toBytes(text)),
      forkContext(std::move(forkContext)) {
  if (!images.empty()) this->images = std::move(images);
}

// Validation and decoding are one step, so a caller that only needs the verdict tests whether
// there is a value. An absent image list counts as an empty one.
std::optional<std::string> MessageSendRPC::text() const {
  const std::vector<UploadedImageReference> noImages;
  const auto& attached = images ? *images : noImages;
  if (forkContext) {
    // A fork context is accepted only on a message whose id starts with the creation prefix.
    if (!messageID.starts_with(creationPrefix)) return std::nullopt;
    if (!rules::sizeWithin(forkContext->size(), 1, maxTextBytes) ||
        !support::isValidUtf8(support::toString(*forkContext))) {
      return std::nullopt;
    }
  }
  if (method != kMethod || !rules::hasLength(agentID, rules::kAgentIDBytes) ||
      !rules::hasLength(messageID, rules::kMessageIDBytes) || body.size() > maxTextBytes) {
    return std::nullopt;
  }
  if (attached.size() > AttachmentUploadRPC::maximumImages) return std::nullopt;
  std::set<std::string> ids;
  for (const auto& image : attached) {
    // insert reports false for an id already in the set, so a repeated image refuses the message.
    if (!image.isValid() || !ids.insert(image.id).second) return std::nullopt;
  }
  std::string decoded = support::toString(body);
  if (!support::isValidUtf8(decoded)) return std::nullopt;
  // Blank text is accepted only when at least one image is attached.
  if (attached.empty() && support::trimWhitespaceAndNewlines(decoded).empty()) return std::nullopt;
  return decoded;
}

bool ApprovalResponseRPC::isValid() const {
  return rules::sizeWithin(source.size(), 1, kSourceBytes) && rules::hasLength(actionID, 256);
}

bool QuestionResponseRPC::isValid() const {
  if (!rules::sizeWithin(source.size(), 1, kSourceBytes) || answers.empty()) return false;
  // Each question needs a non-empty id and no chosen answer may be empty, but a question with an
  // empty list of answers passes.
  for (const auto& [question, chosen] : answers) {
    if (question.empty()) return false;
    for (const auto& answer : chosen) {
      if (answer.empty()) return false;
    }
  }
  return true;
}

bool QuestionRecoveryRPC::isValid() const { return rules::sizeWithin(source.size(), 1, kSourceBytes); }

bool TurnInterruptRPC::isValid() const {
  return rules::hasLength(agentID, rules::kAgentIDBytes) && rules::hasLength(expectedTurnID, 1'024);
}

std::vector<std::size_t> messageChunkSizes(std::size_t byteCount) {
  std::vector<std::size_t> sizes;
  // 40,000 bytes give 16,384, 16,384 and 7,232; an exact multiple has no shorter last chunk, and 0
  // bytes give no chunks.
  for (std::size_t sent = 0; sent < byteCount; sent += MessageSendStreamHeader::chunkBytes) {
    sizes.push_back(std::min(MessageSendStreamHeader::chunkBytes, byteCount - sent));
  }
  return sizes;
}

support::Task<support::Bytes> sendMessage(peer_bindings::IRPCClient& client, MessageSendRPC message) {
  if (!message.text()) refusePairing(IrohPairingFailure::invalidProof, "the message is not valid");
  support::Bytes document = encodeMessageBytes(message, MessageSendRPC::slashes);
  // Both sizes count: a short body can still make a large document through its images or fork
  // context.
  if (message.body.size() <= MessageSendRPC::inlineTextBytes && document.size() <= kPlainDocumentBytes) {
    const peer_bindings::IrohReceipt receipt = co_await client.call(std::move(document), kPlainDeadlineMs);
    co_return receipt.bytes;
  }
  const MessageSendStreamHeader header(static_cast<std::int64_t>(document.size()));
  if (!header.isValid()) refusePairing(IrohPairingFailure::invalidProof, "the message is over the stream's bound");
  support::Bytes headerBody = encodeMessageBytes(header, MessageSendStreamHeader::slashes);
  // The lambda is a coroutine that reaches the document through its closure. Both are locals of
  // this function, which stays suspended until withBidi completes, so they must not become
  // temporaries or move into a narrower scope.
  const std::function<support::Task<support::Bytes>(std::shared_ptr<peer_bindings::IrohDuplex>)> stream =
      [&document](std::shared_ptr<peer_bindings::IrohDuplex> duplex) -> support::Task<support::Bytes> {
    std::size_t offset = 0;
    for (const std::size_t size : messageChunkSizes(document.size())) {
      co_await support::checkCancellation();
      support::Bytes chunk(document.begin() + static_cast<std::ptrdiff_t>(offset),
                           document.begin() + static_cast<std::ptrdiff_t>(offset + size));
      co_await duplex->send(std::move(chunk), kChunkDeadlineMs);
      offset += size;
    }
    // Finishing comes before the wait for the reply, because the receiver reads until the stream
    // ends and only then checks the document.
    co_await duplex->finishSending();
    std::optional<support::Bytes> reply = co_await duplex->next(kChunkDeadlineMs);
    if (!reply) refusePairing(IrohPairingFailure::invalidProof, "the receiver ended without a reply");
    co_return std::move(*reply);
  };
  co_return co_await client.withBidi(std::move(headerBody), kStreamOpenDeadlineMs, stream);
}

MessageStreamAssembly::MessageStreamAssembly(const MessageSendStreamHeader& header)
    : expected_(header.isValid() ? static_cast<std::size_t>(header.byteCount) : 0) {
  if (!header.isValid()) refusePairing(IrohPairingFailure::invalidProof, "the stream header is not valid");
  buffer_.reserve(expected_);
}

void MessageStreamAssembly::add(support::ByteView chunk) {
  // This cannot wrap below zero, since no accepted chunk exceeds what is missing.
  const std::size_t missing = expected_ - buffer_.size();
  const std::size_t allowed = std::min(missing, MessageSendStreamHeader::chunkBytes);
  // With 7,232 bytes missing, only a chunk of 7,232 passes. The test for 0 is needed because an
  // empty chunk after the end would otherwise match the allowed length.
  if (missing == 0 || chunk.size() != allowed) refusePairing(IrohPairingFailure::invalidProof, "a chunk of the wrong length");
  buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
}

MessageSendRPC MessageStreamAssembly::finish() const {
  if (buffer_.size() != expected_) refusePairing(IrohPairingFailure::invalidProof, "the stream ended short");
  MessageSendRPC message;
  // A document that does not decode is reported as invalidProof, like the other refusals here,
  // instead of as a DecodeError.
  try {
    message = decodeMessage<MessageSendRPC>(support::ByteView(buffer_));
  } catch (const support::DecodeError&) {
    refusePairing(IrohPairingFailure::invalidProof, "the document is not a message");
  }
  if (!message.text()) refusePairing(IrohPairingFailure::invalidProof, "the message is not valid");
  return message;
}

support::Task<MessageSendRPC> receiveMessageStream(MessageSendStreamHeader header,
                                                   std::shared_ptr<peer_bindings::IrohDuplex> duplex) {
  MessageStreamAssembly assembly(header);
  for (;;) {
    std::optional<support::Bytes> chunk = co_await duplex->next(kChunkDeadlineMs);
    co_await support::checkCancellation();
    // No chunk means the sender has finished; finish then refuses the document if bytes are still
    // missing.
    if (!chunk) break;
    assembly.add(*chunk);
  }
  co_return assembly.finish();
}

}  // namespace varn::peer_protocol
