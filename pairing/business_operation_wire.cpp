/*
 * Translates business operation commands and events between their C++ variants and JSON messages.
 * Both directions share one envelope of version, kind and request ID: writing starts from
 * envelope() and ends in finish(), and reading starts in readEnvelope(), after which the kind
 * selects the members to read. Rule violations raise InvalidEnvelope, while text that is not JSON
 * raises the parser's own error. Each message is handled by itself, so the order of sequence
 * numbers across messages is not tracked here.
 */
#include "pairing/business_operation_wire.h"

#include "pairing/wire_json.h"
#include "support/base64.h"

namespace varn::pairing::BusinessOperationWire {
namespace {

using support::Json;

constexpr std::string_view kRequestKind = "operationRequest";
constexpr std::string_view kAckKind = "operationAck";
constexpr std::string_view kResumeKind = "operationResume";
constexpr std::string_view kCancelKind = "operationCancel";
constexpr std::string_view kEventKind = "operationEvent";
constexpr std::string_view kResumeUnavailableKind = "operationResumeUnavailable";

// Being noreturn, it can end a function that returns a value, as in decodeCommand.
[[noreturn]] void invalid() { support::raise(InvalidEnvelope::invalid); }

// The three members written here are the ones readEnvelope requires, so a change to one needs the
// same change in the other.
Json envelope(std::string_view kind, const support::Uuid& requestID) {
  Json object = Json::object();
  object["v"] = 1;
  object["kind"] = kind;
  object["requestID"] = requestID.text();
  return object;
}

support::Bytes finish(const Json& object) {
  std::string text = support::writeJson(object);
  // The limit applies to the sealed frame, so the sealing overhead is added to the text before
  // comparing.
  if (text.size() + sealOverheadBytes > maximumSealedFrameBytes) invalid();
  return support::toBytes(text);
}

// The shared first stage of reading: size, JSON, "v", "kind", "requestID".
struct Envelope {
  // The whole object is kept because the members that depend on the kind are read from it later.
  Json object;
  std::string kind;
  support::Uuid requestID;
};

Envelope readEnvelope(support::ByteView message) {
  // Checked before parsing, so an oversized message costs no parsing work. It is the same bound
  // that finish applies when writing.
  if (message.size() + sealOverheadBytes > maximumSealedFrameBytes) invalid();
  Json object = support::parseJson(std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
  if (!object.is_object()) invalid();
  const auto v = object.find("v");
  // A "v" that is no whole number yields an empty optional, which also differs from 1, so this one
  // comparison refuses it too.
  if (v == object.end() || wire::wholeUInt32(*v) != 1u) invalid();
  const std::string* kind = wire::stringMember(object, "kind");
  // Any string passes as the kind at this stage; the two decoders refuse the ones they do not
  // know.
  if (kind == nullptr) invalid();
  const std::string* requestID = wire::stringMember(object, "requestID");
  const auto id = requestID ? support::Uuid::parse(*requestID) : std::nullopt;
  if (!id) invalid();
  return Envelope{std::move(object), *kind, *id};
}

// A missing member and one that is not a whole 32-bit number both give nullopt. A caller that must
// tell them apart has to look the member up itself, as decodeCommand does for "afterSeq".
std::optional<std::uint32_t> unsignedMember(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return wire::wholeUInt32(*it);
}

// Missing, not a string and not a UUID all end the same way, in invalid().
support::Uuid uuidMember(const Json& object, std::string_view key) {
  const std::string* text = wire::stringMember(object, key);
  const auto id = text ? support::Uuid::parse(*text) : std::nullopt;
  if (!id) invalid();
  return *id;
}

// Base64 of 1 to maximumChunkBytes bytes.
support::Bytes chunkMember(const Json& object, std::string_view key) {
  const std::string* text = wire::stringMember(object, key);
  auto bytes = text ? support::base64Decode(*text) : std::nullopt;
  // Refuses a missing member, bad Base64, an empty chunk and one over the limit. The limit counts
  // decoded bytes, not Base64 characters.
  if (!bytes || bytes->empty() || bytes->size() > maximumChunkBytes) invalid();
  return std::move(*bytes);
}

template <class E>
E enumMember(const Json& object, std::string_view key) {
  const std::string* text = wire::stringMember(object, key);
  // A raw value outside the enum is refused instead of being mapped to some default.
  const auto value = text ? support::enumFromRaw<E>(*text) : std::nullopt;
  if (!value) invalid();
  return *value;
}

}  // namespace

const support::Uuid& requestID(const Command& command) {
  // The lambda's return type is spelled out because a deduced one would be a copy, and the
  // function would return a reference to a temporary. The reference is valid as long as the
  // command is.
  return std::visit([](const auto& c) -> const support::Uuid& { return c.requestID; }, command);
}

// True for the four updates that end an operation. An unavailable resume is not among them, nor
// are accepted, progress and data.
bool isTerminal(const Update& update) {
  return std::holds_alternative<CompletedUpdate>(update) || std::holds_alternative<RejectedUpdate>(update) ||
         std::holds_alternative<FailedUpdate>(update) || std::holds_alternative<CancelledUpdate>(update);
}

std::string_view name(const Update& update) {
  // One overload per alternative: an update type added to the variant without one here does not
  // compile.
  struct Namer {
    // Progress goes by its stage rather than by the word "progress", so encode must not take its
    // event word from here.
    std::string_view operator()(const ProgressUpdate& u) const { return support::rawValue(u.stage); }
    std::string_view operator()(const DataUpdate&) const { return "data"; }
    std::string_view operator()(const CompletedUpdate&) const { return "completed"; }
    std::string_view operator()(const RejectedUpdate&) const { return "rejected"; }
    std::string_view operator()(const FailedUpdate&) const { return "failed"; }
    std::string_view operator()(const ResumeUnavailableUpdate&) const { return "resumeUnavailable"; }
    std::string_view operator()(const AcceptedUpdate&) const { return "accepted"; }
    std::string_view operator()(const CancelledUpdate&) const { return "cancelled"; }
  };
  return std::visit(Namer{}, update);
}

bool isCommand(std::string_view kind) {
  return kind == kRequestKind || kind == kAckKind || kind == kResumeKind || kind == kCancelKind;
}

bool isEvent(std::string_view kind) { return kind == kEventKind || kind == kResumeUnavailableKind; }

// A git facts request and an action go out under the same kind; the "operation" member tells them
// apart when they are read.
support::Bytes encode(const Command& command) {
  struct Writer {
    Json operator()(const RequestCommand& c) const {
      Json o = envelope(kRequestKind, c.requestID);
      o["operation"] = gitFacts;
      o["payload"] = support::base64Encode(c.gitFacts);
      return o;
    }
    Json operator()(const ActionCommand& c) const {
      Json o = envelope(kRequestKind, c.requestID);
      o["operation"] = actionOperation;
      o["payload"] = support::base64Encode(c.payload);
      return o;
    }
    Json operator()(const AcknowledgeCommand& c) const {
      Json o = envelope(kAckKind, c.requestID);
      o["throughSeq"] = c.throughSeq;
      return o;
    }
    Json operator()(const ResumeCommand& c) const {
      Json o = envelope(kResumeKind, c.requestID);
      o["resumeID"] = c.resumeID.text();
      // An absent position is written as an explicit null, because decodeCommand refuses a resume
      // without the member.
      o["afterSeq"] = c.afterSeq ? Json(*c.afterSeq) : Json(nullptr);
      return o;
    }
    Json operator()(const CancelCommand& c) const { return envelope(kCancelKind, c.requestID); }
  };
  return finish(std::visit(Writer{}, command));
}

Command decodeCommand(support::ByteView message) {
  const Envelope e = readEnvelope(message);
  const Json& o = e.object;
  if (e.kind == kRequestKind) {
    // Both operations carry a payload of the same form, so it is checked before the operation is
    // known.
    support::Bytes payload = chunkMember(o, "payload");
    const std::string* operation = wire::stringMember(o, "operation");
    if (operation != nullptr && *operation == gitFacts) return RequestCommand{e.requestID, std::move(payload)};
    if (operation != nullptr && *operation == actionOperation) return ActionCommand{e.requestID, std::move(payload)};
    invalid();
  }
  if (e.kind == kAckKind) {
    // Zero is accepted here; only a missing or unfit number is refused.
    const auto through = unsignedMember(o, "throughSeq");
    if (!through) invalid();
    return AcknowledgeCommand{e.requestID, *through};
  }
  if (e.kind == kResumeKind) {
    const support::Uuid resumeID = uuidMember(o, "resumeID");
    // Three cases: a missing member is invalid, null means no position, and a whole number is the
    // position.
    const auto after = o.find("afterSeq");
    if (after == o.end()) invalid();
    if (after->is_null()) return ResumeCommand{e.requestID, resumeID, std::nullopt};
    const auto position = wire::wholeUInt32(*after);
    if (!position) invalid();
    return ResumeCommand{e.requestID, resumeID, *position};
  }
  if (e.kind == kCancelKind) return CancelCommand{e.requestID};
  invalid();
}

support::Bytes encode(const Event& event) {
  const bool resumeUnavailable = std::holds_alternative<ResumeUnavailableUpdate>(event.update);
  // An unavailable resume must have no sequence number and every other update must have one. With
  // a number on the former both sides are true, without one on the latter both are false, and
  // either match is refused.
  if (resumeUnavailable == event.seq.has_value()) invalid();
  if (const auto* data = std::get_if<DataUpdate>(&event.update); data && data->chunk.size() > maximumChunkBytes) {
    invalid();
  }
  // Returns early, so the code below can read the sequence number without testing it again.
  if (resumeUnavailable) {
    Json o = envelope(kResumeUnavailableKind, event.requestID);
    o["resumeID"] = std::get<ResumeUnavailableUpdate>(event.update).resumeID.text();
    return finish(o);
  }
  Json o = envelope(kEventKind, event.requestID);
  o["seq"] = *event.seq;
  // The event word is the case name; only progress differs from `name`.
  o["event"] = std::holds_alternative<ProgressUpdate>(event.update) ? "progress" : name(event.update);
  // Adds the members that belong to the update. The empty overloads are needed because std::visit
  // must accept every alternative, including the one already returned above.
  struct Payload {
    Json& o;
    void operator()(const ProgressUpdate& u) const { o["stage"] = support::rawValue(u.stage); }
    void operator()(const DataUpdate& u) const { o["data"] = support::base64Encode(u.chunk); }
    void operator()(const CompletedUpdate& u) const { o["byteCount"] = u.byteCount; }
    void operator()(const RejectedUpdate& u) const { o["reason"] = support::rawValue(u.reason); }
    void operator()(const FailedUpdate& u) const { o["reason"] = support::rawValue(u.reason); }
    void operator()(const ResumeUnavailableUpdate&) const {}
    void operator()(const AcceptedUpdate&) const {}
    void operator()(const CancelledUpdate&) const {}
  };
  std::visit(Payload{o}, event.update);
  return finish(o);
}

// Reads the common members first, then lets the event word choose both the sequence rule and the
// payload. The update is returned only after its checks have passed.
Event decodeEvent(support::ByteView message) {
  const Envelope e = readEnvelope(message);
  const Json& o = e.object;
  if (e.kind == kResumeUnavailableKind) {
    return Event{e.requestID, std::nullopt, ResumeUnavailableUpdate{uuidMember(o, "resumeID")}};
  }
  if (e.kind != kEventKind) invalid();
  const auto seq = unsignedMember(o, "seq");
  const std::string* word = wire::stringMember(o, "event");
  // Must come before the two lambdas are used, since they dereference seq.
  if (!seq || word == nullptr) invalid();
  // accepted and rejected open an operation at 0; everything else follows it.
  const auto opening = [&] {
    if (*seq != 0) invalid();
  };
  const auto following = [&] {
    if (*seq == 0) invalid();
  };
  Update update;
  if (*word == "accepted") {
    opening();
    // With the five named members known to be present, a count of five means there is nothing
    // besides them.
    if (o.size() != 5) invalid();  // v, kind, requestID, seq, event
    update = AcceptedUpdate{};
  } else if (*word == "rejected") {
    opening();
    update = RejectedUpdate{enumMember<Failure>(o, "reason")};
  } else if (*word == "progress") {
    following();
    update = ProgressUpdate{enumMember<Stage>(o, "stage")};
  } else if (*word == "data") {
    following();
    update = DataUpdate{chunkMember(o, "data")};
  } else if (*word == "completed") {
    following();
    const auto count = unsignedMember(o, "byteCount");
    // A completed result has at least one byte, so a count of 0 is refused like one above the
    // limit.
    if (!count || *count < 1 || *count > maximumResultBytes) invalid();
    update = CompletedUpdate{static_cast<std::int64_t>(*count)};
  } else if (*word == "failed") {
    following();
    update = FailedUpdate{enumMember<Failure>(o, "reason")};
  } else if (*word == "cancelled") {
    following();
    update = CancelledUpdate{};
  } else {
    // An unknown event word is refused, not skipped.
    invalid();
  }
  return Event{e.requestID, *seq, std::move(update)};
}

}  // namespace varn::pairing::BusinessOperationWire
