/*
 * Feeds arbitrary bytes to the bridge's decoders and throws std::logic_error when a property does
 * not hold; input refused in the expected way just ends the check. checkEnvelope doubles as a
 * dispatcher, its first byte choosing one of the narrower checks for the rest, while the
 * translator and pairing checks are entered on their own. The properties are mostly agreements:
 * the same bytes read twice, a document against its sorted JSON, a value against its own encoding.
 * The RPC checks share two fixed keys and hand the plain reply on to checkSessionReply.
 */
#include "bridges/happy/bridge/fuzz/bridge_fuzz.h"
#include "support/json_library.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bridges/happy/bridge/happy_bridge.h"
#include "bridges/happy/bridge/happy_bridge_state.h"
#include "bridges/happy/bridge/happy_json_reading.h"
#include "bridges/happy/bridge/happy_sync_state.h"
#include "bridges/happy/bridge/happy_thread_creation.h"
#include "bridges/happy/bridge/happy_transcript_translator.h"
#include "bridges/happy/bridge/machine_bash_executor.h"
#include "bridges/happy/types/happy_pairing_flow.h"
#include "crypto/crypto_error.h"
#include "crypto/text_encodings.h"
#include "domain/host_descriptor.h"
#include "domain/message_part.h"
#include "domain/project_identity.h"
#include "domain/thread_creation_status.h"
#include "support/base64.h"
#include "support/error.h"
#include "support/json_codec.h"
#include "support/text.h"

namespace varn::happy::fuzzing {

namespace {

// Built on first use and the same in every run, so an input that fails once fails again.
const SessionEncryption& fuzzKey() {
  static const SessionEncryption key = SessionEncryption::legacy(support::Bytes(32, 0x42));
  return key;
}

// The other kind of key, for the RPC answers: a session's or machine's
// unwrapped data key.
const SessionEncryption& fuzzDataKey() {
  // Filled with another byte than fuzzKey, since checkRPCReply needs a key that must not open the
  // other's replies.
  static const SessionEncryption key = SessionEncryption::dataKey(support::Bytes(32, 0x24));
  return key;
}

// Throws instead of using assert, so the checks also hold in builds with NDEBUG. The text names
// the broken property, not the expected one.
void mustBe(bool condition, const char* what) {
  if (!condition) throw std::logic_error(what);
}

namespace jr = json_reading;

// A view without a copy: the bytes must outlive it.
std::string_view textOf(support::ByteView data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// The text up to the first newline, and what follows it.
std::pair<std::string_view, std::string_view> firstLine(std::string_view text) {
  const std::size_t end = text.find('\n');
  // Without a newline everything is the first line and the rest is empty; "a\nb\nc" gives "a" and
  // "b\nc".
  if (end == std::string_view::npos) return {text, {}};
  return {text.substr(0, end), text.substr(end + 1)};
}

std::optional<support::Json> json(std::string_view text) {
  return support::tryDecode([&] { return support::parseJson(text); });
}

// The number of entries of a section of the agent state: a map of objects,
// or nothing.
std::size_t sectionSize(const support::Json& state, std::string_view key) {
  const support::Json* object = jr::objectAt(state, key);
  if (object == nullptr) return 0;
  for (const auto& entry : *object) {
    // One entry that is not an object voids the whole section: {"a":{},"b":1} counts 0, not 1. The
    // comparisons in checkSessionFacts rely on this.
    if (!entry.is_object()) return 0;
  }
  return object->size();
}

// A machine RPC answer gives a value or a refusal of `code`'s enumeration,
// and the same again from the answer's own sorted JSON.
template <class T, class Code, class Decode>
void checkAnswer(support::ByteView data, Code /*refusal*/, Decode decode, void (*valueHolds)(const T&, const support::Json&)) {
  const auto read = [&](support::ByteView bytes) -> std::optional<T> {
    try {
      return decode(bytes);
    } catch (const support::Error& error) {
      // Only errors of the expected enumeration count as a refusal; another support::Error breaks
      // the property, and other exceptions pass through.
      mustBe(error.as<Code>().has_value(), "an answer refused with another error");
      return std::nullopt;
    }
  };
  const std::optional<T> value = read(data);
  const std::optional<support::Json> document = jr::parseObject(data);
  if (!document) {
    // Bytes that are no JSON object must have been refused, and there is no document to compare
    // any further.
    mustBe(!value, "an answer that is not an object read as a value");
    return;
  }
  if (value) valueHolds(*value, *document);
  // Two refusals are equal here as empty optionals, whatever their codes; only values are compared
  // in full.
  mustBe(read(jr::sortedBytes(*document)) == value, "an answer read differently from its sorted JSON");
}

// What an RPC answer or reply reads as: the reply's bytes, or the typed
// refusal. Any other failure passes on (and is a finding).
struct RPCOutcome {
  // rpcOutcome sets exactly one of the two, so callers may read value once they know that refusal
  // is empty.
  std::optional<support::Bytes> value;
  std::optional<support::Error> refusal;
};

template <class Read>
RPCOutcome rpcOutcome(Read read) {
  try {
    return {read(), std::nullopt};
  } catch (const support::Error& error) {
    return {std::nullopt, error};
  }
}

bool sameOutcome(const RPCOutcome& a, const RPCOutcome& b) {
  // After this line both sides are refusals or both are values, so testing one of them is enough
  // below.
  if (a.refusal.has_value() != b.refusal.has_value()) return false;
  if (!a.refusal) return a.value == b.value;
  return a.refusal->domain() == b.refusal->domain() && a.refusal->code() == b.refusal->code() &&
         a.refusal->detail() == b.refusal->detail();
}

bool isPrimitiveRefusal(const support::Error& error) {
  return error.as<crypto::CryptoError>().has_value() || error.as<crypto::PlatformCryptoError>().has_value();
}

// Handed to openRPCAnswer as the caller's text, then expected back as the refusal's detail in
// checkRPCAnswer.
constexpr const char* kRefusalText = "fuzz answer";

RPCOutcome openAnswer(const support::Json& answer, const SessionEncryption& key) {
  return rpcOutcome([&] { return HappyBridge::openRPCAnswer(answer, key, kRefusalText); });
}

// Builds the answer in the form that openRPCAnswer reads: the sealed bytes as base64 under
// "result", beside a true "ok".
support::Json sealedAnswer(support::ByteView reply, const SessionEncryption& key) {
  return support::Json{{"ok", true}, {"result", support::base64Encode(key.seal(reply))}};
}

// A session RPC's reply: nothing and any JSON but an object with "error"
// pass; that object is refused with rpcFailed, what is not JSON with the
// parser's error; the same from the reply's sorted JSON, and the same twice.
void checkSessionReply(support::ByteView reply) {
  const auto read = [](support::ByteView bytes) {
    return rpcOutcome([&] {
      HappyBridge::readSessionRPCReply(bytes);
      // Reading a reply yields nothing, so success is stood for by empty bytes and two successes
      // always compare equal.
      return support::Bytes{};
    });
  };
  const RPCOutcome outcome = read(reply);
  mustBe(sameOutcome(read(reply), outcome), "a session reply read differently twice");
  // Empty bytes are no JSON text, so this case must be settled before the parse below, which would
  // call for a refusal.
  if (reply.empty()) {
    mustBe(!outcome.refusal, "an empty session reply refused");
    return;
  }
  const std::optional<support::Json> document = jr::parse(reply);
  if (!document) {
    mustBe(outcome.refusal && outcome.refusal->as<support::DecodeErrorKind>() == support::DecodeErrorKind::dataCorrupted,
           "a session reply that is not JSON without the parser's error");
    return;
  }
  // The member's presence decides, not its value: {"error":null} must be refused, while ["error"]
  // and "error" pass.
  const bool reportsError = document->is_object() && document->contains("error");
  mustBe(outcome.refusal.has_value() == reportsError, "a session reply refused without its error member");
  mustBe(!outcome.refusal || outcome.refusal->is(HappySocketErrorCode::rpcFailed), "a session reply refused with another error");
  mustBe(sameOutcome(read(jr::sortedBytes(*document)), outcome), "a session reply read differently from its sorted JSON");
}

}  // namespace

void checkEnvelope(support::ByteView data) {
  // A JSON text never begins with a control byte: those choose the other
  // decoders of the service's input.
  if (!data.empty()) {
    // The selector byte is dropped before the rest is passed on. Any other first byte stays part
    // of the input and is read as JSON text.
    switch (data[0]) {
      case kSocketEvent:
        return checkSocketEvent(data.subspan(1));
      case kSessionFacts:
        return checkSessionFacts(data.subspan(1));
      case kSpawnAnswer:
        return checkSpawnAnswer(data.subspan(1));
      case kBashAnswer:
        return checkBashAnswer(data.subspan(1));
      case kRPCAnswer:
        return checkRPCAnswer(data.subspan(1));
      case kRPCReply:
        return checkRPCReply(data.subspan(1));
      case kAttachmentRef:
        return checkAttachmentRef(data.subspan(1));
      default:
        break;
    }
  }
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  const std::optional<support::Json> json = support::tryDecode([&] { return support::parseJson(text); });
  if (!json) return;
  // A new ledger for each input, so no result depends on the inputs before it.
  HappySyncState ledger("s", "h", domain::SyncBudgetPolicy::production);
  // Decoded with fuzzKey, so a sealed message in an input is opened only if it was sealed with
  // that key.
  if (const std::optional<HappyEnvelope> envelope = HappyBridge::decodeMessage(*json, fuzzKey())) {
    mustBe(!envelope->messageID.empty() && envelope->seq >= 1, "a decoded message without id or sequence");
    (void)support::tryDecode([&] { return ledger.ingestLive(*envelope, true); });
  }
  // The same document is also tried as a replay envelope. One that reads both ways reaches the
  // same ledger twice, first as live and then as history.
  if (const auto replayed = support::tryDecodeJson<HappyReplayEnvelope>(*json)) {
    const HappyReplayEnvelope again = support::decodeJson<HappyReplayEnvelope>(support::parseJson(support::encodeJsonText(*replayed)));
    mustBe(again == *replayed, "a replay envelope that does not survive its own JSON");
    (void)support::tryDecode([&] { return ledger.mergeHistory({replayed->makeEnvelope()}, true); });
  }
}

void checkTranslator(support::ByteView data) {
  // The session id itself contains a colon, so the turn prefix checked at the end has a separator
  // inside the id.
  HappyTranscriptTranslator translator("s:1", "host");
  std::int64_t seq = 0;
  std::size_t start = 0;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  // The bound is inclusive so that the empty line after a last newline is fed too: "a\n" gives "a"
  // and "", and empty input gives one empty line.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // A line beginning with "~" repeats the previous sequence number.
    const bool repeat = line.starts_with('~');
    // Lines "a", "~b", "c" get the numbers 1, 1, 2 and the ids m1, m1, m2, so the second arrives
    // as a duplicate with other content. A "~" on the very first line gives 0.
    if (!repeat) ++seq;
    const std::string id = "m" + std::to_string(seq);
    const support::Date at{static_cast<double>(seq)};
    // The "~" is a mark for this check and is cut off before feeding. Every number divisible by 3,
    // 0 included, arrives as history, so both origins mix within one transcript.
    translator.feed(HappyEnvelope{id, seq, at, at, support::toBytes(repeat ? line.substr(1) : line)},
                    seq % 3 == 0 ? domain::AttentionFactOrigin::history : domain::AttentionFactOrigin::live);
    start = end + 1;
  }
  // Flushed before messages and turns are read, with a time earlier than that of any line numbered
  // from 1.
  translator.flush(support::Date{0});
  for (const domain::ChatMessage& message : translator.messages()) {
    mustBe(message.id.starts_with("hmsg-"), "a message id without its prefix");
    mustBe(message.agentID == "s:1", "a message of another session");
    for (const domain::MessagePart& part : message.parts) {
      if (const auto* call = part.asToolCall()) mustBe(call->callID.starts_with("tc-"), "a tool call id without its prefix");
    }
  }
  for (const domain::ChatTurn& turn : translator.turns()) {
    mustBe(turn.id.starts_with("h-turn:3:s:1:"), "a turn id without its prefix");
  }
}

void checkPairing(support::ByteView data) {
  const std::string text(reinterpret_cast<const char*>(data.data()), data.size());
  const HappyPairingFlow flow("https://api.example");
  const std::optional<domain::PairingPayload> payload = flow.parse(text);
  // Most text is no pairing code; only what parses has to keep the rules below.
  if (!payload) return;
  const auto* secret = std::get_if<domain::pairing::HappySecret>(&payload->value);
  mustBe(secret != nullptr, "a pairing payload of another kind");
  const std::optional<support::Bytes> bytes = support::base64Decode(secret->secret);
  // The size is looked at only if the base64 decodes, so a broken secret fails the check instead
  // of reading an empty optional.
  mustBe(bytes && bytes->size() == 32, "a secret that is not 32 bytes");
  std::string encoded = crypto::base32Encode(*bytes);
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  std::string grouped;
  // 32 bytes are 256 bits, which take 52 base32 digits at 5 bits each, so this makes 13 groups of
  // 4 with dashes between.
  for (std::size_t i = 0; i < encoded.size(); i += 4) {
    if (!grouped.empty()) grouped += '-';
    grouped += encoded.substr(i, 4);
  }
  // Whatever form the input had, the grouped form of its secret must give an equal payload.
  mustBe(flow.parse(grouped) == payload, "a secret that does not parse back from its groups");
}

void checkSocketEvent(support::ByteView data) {
  // The input is the event's name on the first line and its JSON payload after it.
  const auto [name, rest] = firstLine(textOf(data));
  const std::optional<support::Json> payload = json(rest);
  if (!payload) return;
  const std::optional<HappySocketEvent> event = decodeSocketEvent(name, *payload);
  if (!event) return;
  mustBe(name == "update" || name == "ephemeral", "an event of another name read");
  if (const auto* update = std::get_if<socket_event::Update>(&*event)) {
    mustBe(name == "update", "an update read from another event");
    const support::Json* body = jr::objectAt(*payload, "body");
    mustBe(body != nullptr && jr::stringAt(*body, "t") == update->type, "an update of another kind");
    // Both sides are optional: a payload without a sequence number must give an update without
    // one.
    mustBe(update->seq == jr::intAt(*payload, "seq"), "an update of another sequence number");
    // Identity and sequence number come together or not at all.
    mustBe(update->identity.has_value() == update->seq.has_value(), "a sequenced update without its identity");
    if (update->identity) {
      // The identity is the payload's canonical JSON: it reads back as the
      // payload and writes again the same.
      const std::optional<support::Json> again = jr::parse(*update->identity);
      mustBe(again == *payload, "an identity that does not read back as its payload");
      mustBe(jr::sortedBytes(*again) == *update->identity, "an identity that is not canonical");
    }
    mustBe(!update->message || update->message->is_object(), "a message that is not an object");
    mustBe(!update->message || update->type == "new-message", "a message in another kind of update");
    // One way only: a sealed state may come without a version, but never a version without the
    // state.
    mustBe(update->sealedAgentState || !update->agentStateVersion, "an agent state version without its state");
  } else {
    // std::get throws if the event is neither an update nor an activity, so a new kind of event
    // needs its own branch here.
    const auto& activity = std::get<socket_event::Activity>(*event);
    mustBe(name == "ephemeral" && jr::stringAt(*payload, "type") == "activity", "activity from another event");
    mustBe(jr::stringAt(*payload, "id") == activity.sessionID, "activity of another session");
  }
  // The payload written and read again is the same event.
  const std::optional<support::Json> rewritten = jr::parse(jr::sortedBytes(*payload));
  // Sorting the keys must not change the event, so decoding may not depend on the order of
  // members.
  mustBe(rewritten && decodeSocketEvent(name, *rewritten) == event, "an event read differently from its own JSON");
}

void checkSessionFacts(support::ByteView data) {
  // The first line is the agent state's version. The rest is one document, read both as metadata
  // and as agent state.
  const auto [versionLine, rest] = firstLine(textOf(data));
  std::optional<std::int64_t> version;
  if (std::int64_t number = 0;
      std::from_chars(versionLine.data(), versionLine.data() + versionLine.size(), number).ec == std::errc{}) {
    version = number;
  }
  const std::optional<support::Json> document = json(rest);
  if (!document) return;

  // Metadata.
  const std::string fallback = "(fallback)";
  const std::string title = HappyBridge::sessionTitle(*document, fallback);
  // A title equal to the fallback tells nothing about its origin, so it is not checked.
  if (title != fallback) {
    const support::Json* summary = jr::objectAt(*document, "summary");
    // Compared without trimming: the title must be one of the three texts exactly as the metadata
    // has it.
    const bool named = (summary != nullptr && jr::stringAt(*summary, "text") == title) ||
                       jr::stringAt(*document, "title") == title || jr::stringAt(*document, "name") == title;
    mustBe(named && !support::trimWhitespaceAndNewlines(title).empty(), "a title the metadata does not give");
  }
  const std::optional<std::string> directory = HappyBridge::sessionDirectory(*document);
  if (directory) {
    mustBe(!directory->empty() && support::trimWhitespaceAndNewlines(*directory) == *directory,
           "a directory with surrounding white space");
    // A document with nothing but the path must give the same directory, which also shows that a
    // trimmed path stays as it is.
    support::Json alone = support::Json::object();
    alone["path"] = *directory;
    mustBe(HappyBridge::sessionDirectory(alone) == directory, "a directory that does not read back");
  }
  const std::optional<domain::ProjectAssociation> association = HappyBridge::projectAssociation(*document, "h");
  const std::optional<std::string> machine = jr::stringAt(*document, "machineId");
  // Holds in both directions: with a directory and a machine id that is not empty there must be an
  // association, otherwise none.
  mustBe(association.has_value() == (directory && machine && !machine->empty()),
         "a project association without its machine and directory");
  if (association) {
    const domain::ProjectKey* key = domain::knownProjectKey(association);
    mustBe(key != nullptr && key->hostID == "h" && key->machineID == *machine, "a project of another machine");
  }

  // Agent state.
  const std::vector<domain::PermissionRequest> requests = HappyBridge::permissions(*document, "s");
  std::set<std::string> requestIDs;
  for (const domain::PermissionRequest& request : requests) {
    mustBe(request.id.starts_with("s:") && request.agentID == "s", "a permission of another session");
    // insert reports false for an id already in the set. The set is used again below to match
    // facts with requests.
    mustBe(requestIDs.insert(request.id).second, "two permissions with one id");
    const std::optional<support::Json> detail = json(request.detailText);
    mustBe(detail && detail->is_object(), "a permission detail that is not an object");
  }
  // Requests may be left out but not invented. A section with an entry that is not an object
  // counts 0, so it must give no permissions at all.
  mustBe(requests.size() <= sectionSize(*document, "requests"), "more permissions than requests");

  const domain::ConversationKey key{"h", "s"};
  const auto [facts, issues] =
      HappyBridge::permissionFacts(*document, key, version, domain::AttentionFactOrigin::live);
  // Without a version, or with a negative one, there is a single issue for the whole state instead
  // of one for each request.
  if (!version || *version < 0) {
    mustBe(facts.empty() && issues.size() == 1, "permission facts without a usable version");
    return;
  }
  // Nothing may be dropped silently: 2 open and 1 completed requests must add up to 3 facts and
  // issues.
  mustBe(facts.size() + issues.size() == sectionSize(*document, "requests") + sectionSize(*document, "completedRequests"),
         "a request neither a fact nor an issue");
  for (const domain::AttentionFact& fact : facts) {
    mustBe(fact.source.id.key == key && fact.source.version.value == *version, "a fact of another source");
    // Only a new occurrence must match a request still open; other facts may come from completed
    // ones.
    if (fact.isNewOccurrence) {
      mustBe(requestIDs.contains(fact.source.id.objectID), "an open permission fact without its request");
    }
  }
}

void checkSpawnAnswer(support::ByteView data) {
  checkAnswer<domain::HostCreationResult>(
      data, HappyThreadCreationError::malformedResponse,
      [](support::ByteView bytes) { return HappyThreadCreation::mapSpawnResponse(bytes); },
      +[](const domain::HostCreationResult& result, const support::Json& document) {
        if (const auto* created = std::get_if<domain::HostCreationCreated>(&result)) {
          mustBe(!created->key.agentID.empty() && jr::stringAt(document, "sessionId") == created->key.agentID,
                 "a created thread without the answer's session");
        }
        // An answer that cannot be understood must be refused as an error, not returned as an
        // unknown result.
        mustBe(!std::holds_alternative<domain::HostCreationUnknown>(result), "a spawn answer read as unknown");
      });
}

void checkBashAnswer(support::ByteView data) {
  checkAnswer<git::GitOutcome>(
      data, git::GitTransportFailure::rpcFailure,
      [](support::ByteView bytes) { return MachineBashExecutor::outcome(bytes); },
      +[](const git::GitOutcome& outcome, const support::Json& document) {
        const std::optional<bool> success = jr::boolAt(document, "success");
        mustBe(success.has_value(), "an outcome of an answer without success");
        // A negative exit code is let through only when the answer reports success; with success
        // false and -1 it must have been refused.
        mustBe(*success || outcome.exitCode >= 0, "a failed run with a negative exit code");
        // An answer without stdout must give empty output, not a refusal.
        mustBe(outcome.stdout == jr::stringAt(document, "stdout").value_or(""), "an outcome of other output");
      });
}

void checkRPCAnswer(support::ByteView data) {
  const std::optional<support::Json> answer = json(textOf(data));
  if (!answer) return;
  const std::optional<std::string> result = jr::stringAt(*answer, "result");
  // Works out on its own whether the answer has a payload to open. A missing "ok" compares unequal
  // to true, so it counts as not ok.
  const bool readable = jr::boolAt(*answer, "ok") == true && result && support::base64Decode(*result);
  const std::optional<support::Json> sorted = jr::parse(jr::sortedBytes(*answer));
  mustBe(sorted.has_value(), "an answer whose sorted JSON does not parse");
  // Each answer is opened with both kinds of key, so an input sealed for one also tests the
  // refusal under the other.
  for (const SessionEncryption* key : {&fuzzKey(), &fuzzDataKey()}) {
    const RPCOutcome outcome = openAnswer(*answer, *key);
    mustBe(sameOutcome(openAnswer(*answer, *key), outcome), "an answer read differently twice");
    mustBe(sameOutcome(openAnswer(*sorted, *key), outcome), "an answer read differently from its sorted JSON");
    if (outcome.refusal) {
      // Not ok or not base64 is the socket's refusal, with the caller's text;
      // a result that is there but does not open is the primitive's.
      mustBe(readable ? isPrimitiveRefusal(*outcome.refusal)
                      : outcome.refusal->is(HappySocketErrorCode::rpcFailed) && outcome.refusal->detail() == kRefusalText,
             "an answer refused with another error");
      // A refusal has no reply to check, but the other key still has its turn.
      continue;
    }
    mustBe(readable, "an answer opened that is not ok");
    // The reply sealed again (with a fresh nonce) opens the same.
    const support::Bytes& reply = *outcome.value;
    // An empty reply is sealed again only with the legacy key, the same limit that checkRPCReply
    // keeps.
    if (!reply.empty() || key->isLegacy()) {
      const RPCOutcome again = openAnswer(sealedAnswer(reply, *key), *key);
      mustBe(again.value == reply, "a reply that does not open again from its own answer");
    }
    // The opened bytes go on to the next layer, so one sealed input tests both the envelope and
    // the reply inside it.
    checkSessionReply(reply);
  }
}

void checkRPCReply(support::ByteView data) {
  for (const SessionEncryption* key : {&fuzzKey(), &fuzzDataKey()}) {
    // A data key seals no empty reply (its envelope could not be opened).
    if (data.empty() && !key->isLegacy()) continue;
    const support::Json answer = sealedAnswer(data, *key);
    const RPCOutcome opened = openAnswer(answer, *key);
    // The input is taken as the plain reply, so sealing and opening must give back exactly these
    // bytes, JSON or not.
    mustBe(opened.value && std::ranges::equal(*opened.value, data), "a sealed reply that does not open to itself");
    const SessionEncryption& other = key->isLegacy() ? fuzzDataKey() : fuzzKey();
    const RPCOutcome foreign = openAnswer(answer, other);
    // The wrong key must fail in the cryptography itself, not as a socket refusal and not by
    // yielding other bytes.
    mustBe(foreign.refusal && isPrimitiveRefusal(*foreign.refusal), "a reply opened with the other key");
    support::Json refused = answer;
    // Only "ok" changes and the sealed result would still open, so the refusal can come from
    // nothing else.
    refused["ok"] = false;
    const RPCOutcome notOK = openAnswer(refused, *key);
    mustBe(notOK.refusal && notOK.refusal->is(HappySocketErrorCode::rpcFailed), "an answer that is not ok opened");
  }
  // Outside the loop because the reply's own reading depends on no key; empty input is checked
  // here too.
  checkSessionReply(data);
}

void checkAttachmentRef(support::ByteView data) {
  constexpr std::string_view kPrefix = "sessions/";
  constexpr std::string_view kInfix = "/attachments/";
  const std::string_view ref = textOf(data);
  const std::optional<std::string> session = HappyBridge::attachmentSessionID(ref);
  mustBe(HappyBridge::attachmentSessionID(ref) == session, "a reference read differently twice");
  if (session) {
    mustBe(!session->empty() && session->find("..") == std::string::npos, "an empty or climbing session");
    // The first attachments folder ends the session: "sessions/a/attachments/b/attachments/c"
    // belongs to "a".
    mustBe(session->find(kInfix) == std::string::npos, "a session past the first attachments folder");
    const std::string head = std::string(kPrefix) + *session + std::string(kInfix);
    // The strict comparison demands something after the folder, so a reference that ends at
    // "/attachments/" names no session.
    mustBe(ref.starts_with(head) && ref.size() > head.size(), "a session that is not the reference's");
    // Another file name must give the same session, so the name has no part in it.
    mustBe(HappyBridge::attachmentSessionID(head + "x") == session, "a session that does not read back");
  }
  // The input as a session: one without "/" names itself, unless it is empty
  // or holds "..".
  if (ref.find('/') == std::string_view::npos) {
    const std::string made = std::string(kPrefix) + std::string(ref) + std::string(kInfix) + "f";
    // Here "abc" must read back as "abc", while "a..b" must give nothing although it climbs
    // nowhere: ".." is refused at any position.
    const bool plain = !ref.empty() && ref.find("..") == std::string_view::npos;
    const std::optional<std::string> expected = plain ? std::optional<std::string>(ref) : std::nullopt;
    mustBe(HappyBridge::attachmentSessionID(made) == expected, "a session without \"/\" read as another");
  }
}

}  // namespace varn::happy::fuzzing
