#pragma once
// The relay's operation channel. A device starts a long host operation,
// watches its progress, gets its result in numbered chunks, acknowledges
// them, picks up again after a lost connection, and can cancel.
//
// Every message is one JSON object with "v":1, a "kind" and the operation's
// "requestID" (upper-case UUID text when written, either case read), written
// compactly with keys in ascending order and "/" unescaped, and at most
// 32,740 bytes so that it fits one 32,768-byte sealed frame. Bytes are
// standard Base64 with padding. Message tables in pairing/WIRE.md.
//
// Pure functions; thread-safe. Every malformed, oversized or rule-breaking
// message fails with `support::Error(InvalidEnvelope::invalid)`; a JSON
// syntax error is the reader's `support::DecodeError`.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/uuid.h"

namespace varn::pairing {

namespace BusinessOperationWire {

inline constexpr std::string_view capability = "businessOperations";
inline constexpr std::string_view gitFacts = "gitFacts";
inline constexpr std::string_view actionOperation = "action";
inline constexpr std::size_t maximumSealedFrameBytes = 32768;
// What sealing adds: a 12-byte nonce and a 16-byte tag.
inline constexpr std::size_t sealOverheadBytes = 28;
inline constexpr std::size_t maximumMessageBytes = maximumSealedFrameBytes - sealOverheadBytes;
inline constexpr std::size_t maximumChunkBytes = 20480;
inline constexpr std::int64_t maximumResultBytes = 1048576;
inline constexpr std::uint32_t resultWindow = 2;
inline constexpr std::chrono::seconds receiptTimeout{30};
inline constexpr std::chrono::seconds inactivityTimeout{60};

VARN_ENUM(InvalidEnvelope, invalid)
VARN_ENUM(Stage, checkingRepository, running, encodingResult, cancelling)
VARN_ENUM(Failure, busy, executionLimit, resultTooLarge, unavailable)

// --- what a device sends -----------------------------------------------------------

struct RequestCommand {  // start a git facts operation
  support::Uuid requestID;
  support::Bytes gitFacts;  // the git facts request, 1 to 20,480 bytes
  friend bool operator==(const RequestCommand&, const RequestCommand&) = default;
};
struct ActionCommand {  // run one data-plane device request as an operation
  support::Uuid requestID;
  support::Bytes payload;  // 1 to 20,480 bytes
  friend bool operator==(const ActionCommand&, const ActionCommand&) = default;
};
struct AcknowledgeCommand {
  support::Uuid requestID;
  std::uint32_t throughSeq = 0;
  friend bool operator==(const AcknowledgeCommand&, const AcknowledgeCommand&) = default;
};
struct ResumeCommand {
  support::Uuid requestID;
  support::Uuid resumeID;
  std::optional<std::uint32_t> afterSeq;  // written as null when absent
  friend bool operator==(const ResumeCommand&, const ResumeCommand&) = default;
};
struct CancelCommand {
  support::Uuid requestID;
  friend bool operator==(const CancelCommand&, const CancelCommand&) = default;
};
using Command = std::variant<RequestCommand, ActionCommand, AcknowledgeCommand, ResumeCommand, CancelCommand>;

const support::Uuid& requestID(const Command& command);

// --- what the host sends -------------------------------------------------------------

struct ProgressUpdate {
  Stage stage = Stage::checkingRepository;
  friend bool operator==(const ProgressUpdate&, const ProgressUpdate&) = default;
};
struct DataUpdate {
  support::Bytes chunk;
  friend bool operator==(const DataUpdate&, const DataUpdate&) = default;
};
struct CompletedUpdate {
  std::int64_t byteCount = 0;
  friend bool operator==(const CompletedUpdate&, const CompletedUpdate&) = default;
};
struct RejectedUpdate {
  Failure reason = Failure::unavailable;
  friend bool operator==(const RejectedUpdate&, const RejectedUpdate&) = default;
};
struct FailedUpdate {
  Failure reason = Failure::unavailable;
  friend bool operator==(const FailedUpdate&, const FailedUpdate&) = default;
};
struct ResumeUnavailableUpdate {
  support::Uuid resumeID;
  friend bool operator==(const ResumeUnavailableUpdate&, const ResumeUnavailableUpdate&) = default;
};
struct AcceptedUpdate {
  friend bool operator==(const AcceptedUpdate&, const AcceptedUpdate&) = default;
};
struct CancelledUpdate {
  friend bool operator==(const CancelledUpdate&, const CancelledUpdate&) = default;
};
using Update = std::variant<ProgressUpdate, DataUpdate, CompletedUpdate, RejectedUpdate, FailedUpdate,
                            ResumeUnavailableUpdate, AcceptedUpdate, CancelledUpdate>;

// completed, rejected, failed and cancelled end an operation.
bool isTerminal(const Update& update);
// Log name: progress gives its stage's wire value, other cases their case name.
std::string_view name(const Update& update);

struct Event {
  support::Uuid requestID;
  std::optional<std::uint32_t> seq;  // absent exactly for resumeUnavailable
  Update update;
  friend bool operator==(const Event&, const Event&) = default;
};

// --- codec --------------------------------------------------------------------------------

support::Bytes encode(const Command& command);
Command decodeCommand(support::ByteView message);
// Also refuses (invalid) a resumeUnavailable with a sequence number, any
// other update without one, and a data chunk over maximumChunkBytes.
support::Bytes encode(const Event& event);
Event decodeEvent(support::ByteView message);

// "operationRequest", "operationAck", "operationResume", "operationCancel".
bool isCommand(std::string_view kind);
// "operationEvent", "operationResumeUnavailable".
bool isEvent(std::string_view kind);

}  // namespace BusinessOperationWire

}  // namespace varn::pairing
