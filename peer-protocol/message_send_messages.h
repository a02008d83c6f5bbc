#pragma once
// Message send and answer messages: a user message with optional images
// ("message.send", as a plain request or, when large, as a stream behind a
// header), the answer to a permission request ("approval.respond"), answers
// to an agent's questions ("question.respond"), the recovery of a lost
// question answer ("question.recover") and a turn interrupt
// ("turn.interrupt"). Lengths count UTF-8 bytes or bytes, never characters.
// These records are written with "/" unescaped.
//
// A streamed message send (the byte layout is in peer-protocol/WIRE.md):
//   the header's JSON opens a two-way stream; the document follows in
//   consecutive chunks of exactly 16,384 bytes, the last one the remainder;
//   the sender finishes, and the receiver's one frame is the reply.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "peer-protocol/attachment_messages.h"
#include "peer-protocol/message_json.h"
#include "support/json_fields.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::peer_bindings {
class IRPCClient;
class IrohDuplex;
}  // namespace varn::peer_bindings

namespace varn::peer_protocol {

struct MessageSendRPC {
  static constexpr std::string_view kMethod = "message.send";
  static constexpr Slashes slashes = Slashes::unescaped;
  static constexpr std::size_t inlineTextBytes = 4'096;
  static constexpr std::size_t maxTextBytes = 65'536;
  static constexpr std::string_view creationPrefix = "creation:";

  std::string method = std::string(kMethod);
  std::string agentID;
  std::string messageID;
  support::Bytes body;
  std::optional<std::vector<UploadedImageReference>> images;
  std::optional<support::Bytes> forkContext;

  MessageSendRPC() = default;
  // An empty image list is stored as absent.
  MessageSendRPC(std::string agentID, std::string messageID, std::string_view text,
                 std::vector<UploadedImageReference> images, std::optional<support::Bytes> forkContext);

  // The body as text when the whole message is valid; no value otherwise.
  std::optional<std::string> text() const;

  friend bool operator==(const MessageSendRPC&, const MessageSendRPC&) = default;
  template <class S = MessageSendRPC>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method),       support::field("agentID", &S::agentID),
                               support::field("messageID", &S::messageID), support::field("body", &S::body),
                               support::field("images", &S::images),       support::field("forkContext", &S::forkContext)};
  }
};
VARN_DECLARE_JSON(MessageSendRPC)

struct MessageSendStreamHeader {
  static constexpr std::string_view kMethod = MessageSendRPC::kMethod;
  static constexpr Slashes slashes = Slashes::unescaped;
  static constexpr std::int64_t maximumRequestBytes = 196'608;
  static constexpr std::size_t chunkBytes = 16'384;

  std::string method = std::string(kMethod);
  std::int64_t byteCount = 0;

  MessageSendStreamHeader() = default;
  explicit MessageSendStreamHeader(std::int64_t byteCount) : byteCount(byteCount) {}

  bool isValid() const { return method == kMethod && byteCount >= 1 && byteCount <= maximumRequestBytes; }

  friend bool operator==(const MessageSendStreamHeader&, const MessageSendStreamHeader&) = default;
  template <class Self = MessageSendStreamHeader>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &Self::method),
                               support::field("byteCount", &Self::byteCount)};
  }
};
VARN_DECLARE_JSON(MessageSendStreamHeader)

struct ApprovalResponseRPC {
  static constexpr std::string_view kMethod = "approval.respond";
  static constexpr Slashes slashes = Slashes::unescaped;
  std::string method = std::string(kMethod);
  support::Bytes source;  // the JSON of the attention source reference
  std::string actionID;
  std::optional<support::Uuid> attemptID;

  ApprovalResponseRPC() = default;
  ApprovalResponseRPC(support::Bytes source, std::string actionID, std::optional<support::Uuid> attemptID)
      : source(std::move(source)), actionID(std::move(actionID)), attemptID(attemptID) {}

  bool isValid() const;

  friend bool operator==(const ApprovalResponseRPC&, const ApprovalResponseRPC&) = default;
  template <class S = ApprovalResponseRPC>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method), support::field("source", &S::source),
                               support::field("actionID", &S::actionID), support::field("attemptID", &S::attemptID)};
  }
};
VARN_DECLARE_JSON(ApprovalResponseRPC)

struct QuestionResponseRPC {
  static constexpr std::string_view kMethod = "question.respond";
  static constexpr Slashes slashes = Slashes::unescaped;
  std::string method = std::string(kMethod);
  support::Bytes source;
  support::Uuid operationID;
  std::map<std::string, std::vector<std::string>> answers;  // by question id

  QuestionResponseRPC() = default;
  QuestionResponseRPC(support::Bytes source, support::Uuid operationID,
                      std::map<std::string, std::vector<std::string>> answers)
      : source(std::move(source)), operationID(operationID), answers(std::move(answers)) {}

  bool isValid() const;

  friend bool operator==(const QuestionResponseRPC&, const QuestionResponseRPC&) = default;
  template <class S = QuestionResponseRPC>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method), support::field("source", &S::source),
                               support::field("operationID", &S::operationID), support::field("answers", &S::answers)};
  }
};
VARN_DECLARE_JSON(QuestionResponseRPC)

// The reply to "question.recover" is one JSON boolean.
struct QuestionRecoveryRPC {
  static constexpr std::string_view kMethod = "question.recover";
  static constexpr Slashes slashes = Slashes::unescaped;
  std::string method = std::string(kMethod);
  support::Bytes source;
  support::Uuid operationID;

  QuestionRecoveryRPC() = default;
  QuestionRecoveryRPC(support::Bytes source, support::Uuid operationID)
      : source(std::move(source)), operationID(operationID) {}

  bool isValid() const;

  friend bool operator==(const QuestionRecoveryRPC&, const QuestionRecoveryRPC&) = default;
  template <class S = QuestionRecoveryRPC>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method), support::field("source", &S::source),
                               support::field("operationID", &S::operationID)};
  }
};
VARN_DECLARE_JSON(QuestionRecoveryRPC)

struct TurnInterruptRPC {
  static constexpr std::string_view kMethod = "turn.interrupt";
  static constexpr Slashes slashes = Slashes::unescaped;
  std::string method = std::string(kMethod);
  std::string agentID;
  std::string expectedTurnID;
  support::Uuid operationID;

  TurnInterruptRPC() = default;
  TurnInterruptRPC(std::string agentID, std::string expectedTurnID, support::Uuid operationID)
      : agentID(std::move(agentID)), expectedTurnID(std::move(expectedTurnID)), operationID(operationID) {}

  bool isValid() const;

  friend bool operator==(const TurnInterruptRPC&, const TurnInterruptRPC&) = default;
  template <class S = TurnInterruptRPC>
  static auto jsonFields() {
    return support::FieldTable{support::field("method", &S::method), support::field("agentID", &S::agentID),
                               support::field("expectedTurnID", &S::expectedTurnID),
                               support::field("operationID", &S::operationID)};
  }
};
VARN_DECLARE_JSON(TurnInterruptRPC)

// The device's side of "message.send": a plain request (15 s) when the body
// is at most 4,096 bytes and the document at most 8,192, else a stream (8 s
// to open it, 15 s for each chunk and for the reply). Gives the reply bytes.
// invalidProof for a message that is not valid, a document over 196,608
// bytes, or a receiver that ends without a reply.
support::Task<support::Bytes> sendMessage(peer_bindings::IRPCClient& client, MessageSendRPC message);

// The reassembly of a streamed message send from its chunks, without the
// stream: each chunk must be exactly 16,384 bytes, or what is left when less
// remains; the document must then be a valid message. invalidProof for an
// invalid header, a chunk of the wrong length or after the end, a document
// cut short or one that is not a valid message. The buffer never grows past
// the header's byte count.
class MessageStreamAssembly {
 public:
  explicit MessageStreamAssembly(const MessageSendStreamHeader& header);
  void add(support::ByteView chunk);
  MessageSendRPC finish() const;

 private:
  std::size_t expected_;
  support::Bytes buffer_;
};

// The listener's side of a streamed message send, after its header was read:
// the chunks (15 s each), the sender's finish, the document. invalidProof for
// an invalid header, a chunk of the wrong length, a chunk after the end, a
// stream that ends short, or a document that is not a valid message.
support::Task<MessageSendRPC> receiveMessageStream(MessageSendStreamHeader header,
                                                   std::shared_ptr<peer_bindings::IrohDuplex> duplex);

// The chunks a document of `byteCount` bytes travels in.
std::vector<std::size_t> messageChunkSizes(std::size_t byteCount);

}  // namespace varn::peer_protocol
