/*
 * Turns replies and requests of the data plane into JSON bytes, from command receipts and
 * thread-creation results to history pages and auth requests. Apart from receipts, encoders given
 * an Ecosystem fill an object of extras and hand it to downlinkEnvelope with their kind; the
 * others set the version and kind themselves and end in detail::writeBytes. Receipts bypass both:
 * writeReceipt spells the text out into a stack buffer or a string, so its literals have to stay
 * in step with the envelope's output. The auth encoders run inside bytesOrEmpty and report failure
 * as empty bytes.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_json.h"
#include "connector/model/data_plane_replies.h"
#include "support/date.h"
#include "support/json_codec.h"
#include "support/json_text.h"

namespace varn::connector::DataPlaneCodec {

using detail::Json;

namespace {

// Used for the messages of a history page; creation status and org-state entries are encoded with
// the codec's default options instead.
const support::JsonOptions kReplyJson{.dateForm = support::DateForm::iso8601};

Json keyObject(const domain::ConversationKey& key) {
  Json object = Json::object();
  object["hostID"] = key.hostID;
  object["agentID"] = key.agentID;
  return object;
}

// An absent value leaves the member out altogether rather than writing null; an empty string is
// present and is written as "".
void putOptional(Json& object, std::string_view key, const std::optional<std::string>& value) {
  if (value) object[std::string(key)] = *value;
}

Json availabilityObject(const domain::HistoryAvailability& availability) {
  Json object = Json::object();
  if (const auto* more = std::get_if<domain::availability::More>(&availability)) {
    object["case"] = "more";
    object["remoteCursor"] = more->remoteCursor;
  } else if (const auto* unavailable = std::get_if<domain::availability::Unavailable>(&availability)) {
    object["case"] = "unavailable";
    object["reason"] = std::string(support::rawValue(unavailable->reason));
  } else {
    // Reached by whatever is neither More nor Unavailable, so an alternative added to the variant
    // would go out as "exhausted" until it gets a branch of its own.
    object["case"] = "exhausted";
  }
  return object;
}

// A reply that must not fail: empty bytes if it ever could not be written.
template <class Build>
support::Bytes bytesOrEmpty(Build&& build) noexcept {
  // The build runs inside the try as well as the write, because building allocates too; an
  // exception that got past here would end the process, the function being noexcept.
  try {
    return detail::writeBytes(build());
  } catch (...) {
    return {};
  }
}

// The eco arrives as text and is written as given, whereas the callers of downlinkEnvelope hand it
// an Ecosystem.
Json authRequestObject(std::string_view requestID, std::string_view eco, Json request) {
  Json object = Json::object();
  object["v"] = downlinkVersion;
  object["kind"] = "authRequest";
  object["requestID"] = std::string(requestID);
  object["eco"] = std::string(eco);
  object["request"] = std::move(request);
  return object;
}

// A command id JSON writes as it stands: printable ASCII without a quote,
// a backslash or a slash.
bool plainID(std::string_view id) {
  // An empty id passes. "cmd-1" passes too, while "a/b" or any byte from 0x7F up sends the receipt
  // down the string path, which can escape.
  return std::all_of(id.begin(), id.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F && c != '"' && c != '\\' && c != '/';
  });
}

// A receipt's text put together on the stack and copied into its bytes once,
// for an id that `plainID` lets in.
class StackReceiptText {
 public:
  // The worst case is 140 bytes of fixed text, 80 of dates and 256 of variable text: 476 of the
  // 512. Longer literals or a further variable member use up that margin.
  static bool fits(std::size_t variableSize) { return variableSize <= 256; }
  template <std::size_t N>
  void literal(const char (&text)[N]) {
    // N counts the literal's closing zero byte, which must not reach the output.
    put(std::string_view(text, N - 1));
  }
  // Copies without a bounds check. The room is guaranteed beforehand by `fits`, called with the
  // id, eco and state sizes added together, and by writing a single receipt per object.
  void put(std::string_view text) {
    std::memcpy(chars_ + size_, text.data(), text.size());
    size_ += text.size();
  }
  // Adds the quotes but escapes nothing, which is why the id must have passed plainID.
  void id(std::string_view commandID) {
    literal("\"");
    put(commandID);
    literal("\"");
  }
  // Reads the first size_ bytes only; the rest of chars_ is never initialised.
  support::Bytes bytes() const {
    const auto* begin = reinterpret_cast<const std::uint8_t*>(chars_);
    return support::Bytes(begin, begin + size_);
  }

 private:
  // The members' fixed text (under 140 bytes), two dates of at most 40 and
  // the variable texts that `fits` lets in.
  char chars_[512];
  std::size_t size_ = 0;
};

// The same in a string, for any id (escaped as JSON writes it).
class StringReceiptText {
 public:
  // Only a reservation: escaping may make the id longer than idSize, and the string then grows.
  explicit StringReceiptText(std::size_t idSize) { out_.reserve(160 + idSize); }
  template <std::size_t N>
  void literal(const char (&text)[N]) {
    detail::appendLiteral(out_, text);
  }
  void put(std::string_view text) { out_.append(text); }
  // Puts no quotes of its own around the id, since appendJsonString writes a complete JSON string.
  void id(std::string_view commandID) { support::appendJsonString(out_, commandID); }
  support::Bytes bytes() const { return support::Bytes(out_.begin(), out_.end()); }

 private:
  std::string out_;
};

// The receipt's members in key order, dates to the second.
template <class Text>
support::Bytes writeReceipt(Text& out, std::string_view commandID, std::string_view state, support::Date submittedAt,
                            std::optional<support::Date> resolvedAt, std::string_view eco) {
  static_assert(downlinkVersion >= 0 && downlinkVersion < 10, "the version is written as one digit");
  // The order is commandID, eco, kind, resolvedAt, state, submittedAt, v. A new member has to go
  // in at its sorted place, or the bytes stop matching the envelope's.
  out.literal(R"({"commandID":)");
  out.id(commandID);
  out.literal(R"(,"eco":")");
  // Written unescaped, as the state is below, so the raw values of both enums must stay free of
  // characters that JSON escapes.
  out.put(eco);
  out.literal(R"(","kind":"commandReceipt","resolvedAt":)");
  // A command resolved when it was submitted (a host's usual answer) has one
  // date, written from one text.
  const support::Iso8601Text submitted = support::iso8601Text(submittedAt);
  if (resolvedAt) {
    out.literal("\"");
    // A differing date is formatted into a temporary that lives until the end of this statement,
    // so put has copied the text before its view goes stale.
    out.put(*resolvedAt == submittedAt ? submitted.view() : support::iso8601Text(*resolvedAt).view());
    out.literal("\"");
  } else {
    // An unresolved command keeps the member, with null as its value.
    out.literal("null");
  }
  out.literal(R"(,"state":")");
  out.put(state);
  out.literal(R"(","submittedAt":")");
  out.put(submitted.view());
  out.literal(R"(","v":)");
  // A version of 2 becomes '0' + 2, the character '2'; a two-digit version would not fit this
  // form, hence the assertion above.
  const char version = static_cast<char>('0' + downlinkVersion);
  out.put(std::string_view(&version, 1));
  out.literal("}");
  return out.bytes();
}

}  // namespace

// Every command is answered with a receipt: its text is written directly,
// byte for byte what downlinkEnvelope writes for these members (keys sorted,
// dates to the second), without a Json value of a dozen heap blocks; the
// usual id (nothing in it to escape) on the stack, without a string between.
support::Bytes encodeReceipt(std::string_view commandID, domain::ReceiptState state, support::Date submittedAt,
                             std::optional<support::Date> resolvedAt, Ecosystem eco) {
  // Each raw value looked up once.
  const std::string_view ecoName = support::rawValue(eco);
  const std::string_view stateName = support::rawValue(state);
  // The size is tested first, so a 300-character id goes to the string path without being scanned.
  if (StackReceiptText::fits(commandID.size() + ecoName.size() + stateName.size()) && plainID(commandID)) {
    StackReceiptText out;
    return writeReceipt(out, commandID, stateName, submittedAt, resolvedAt, ecoName);
  }
  StringReceiptText out(commandID.size());
  return writeReceipt(out, commandID, stateName, submittedAt, resolvedAt, ecoName);
}

Json resultObject(const domain::HostCreationResult& result) {
  Json object = Json::object();
  if (const auto* pending = std::get_if<domain::HostCreationPending>(&result)) {
    object["case"] = "pending";
    putOptional(object, "remoteID", pending->remoteID);
  } else if (const auto* created = std::get_if<domain::HostCreationCreated>(&result)) {
    object["case"] = "created";
    object["key"] = keyObject(created->key);
    putOptional(object, "resourceID", created->resourceID);
    putOptional(object, "resolvedCommit", created->resolvedCommit);
  } else if (const auto* failed = std::get_if<domain::HostCreationFailed>(&result)) {
    object["case"] = "failed";
    object["code"] = failed->code;
    putOptional(object, "resourceID", failed->resourceID);
  } else {
    object["case"] = "unknown";
    // std::get throws if the variant holds something else, so a new alternative without a branch
    // fails here instead of being sent as "unknown".
    putOptional(object, "remoteID", std::get<domain::HostCreationUnknown>(result).remoteID);
  }
  return object;
}

support::Bytes encodeCreateResult(const domain::HostCreationResult& result, std::string_view operationID,
                                  Ecosystem eco) {
  Json extras = Json::object();
  extras["operationID"] = std::string(operationID);
  extras["result"] = resultObject(result);
  return downlinkEnvelope(eco, "threadCreateResult", std::move(extras));
}

support::Bytes encodeCreationStatus(const domain::ThreadCreationStatus& status, Ecosystem eco) {
  Json extras = Json::object();
  // The operation id is taken from the status itself, not passed in by the caller as for a create
  // or cancel result.
  extras["operationID"] = status.operationID;
  extras["status"] = support::encodeJson(status);
  return downlinkEnvelope(eco, "threadCreationStatusResponse", std::move(extras));
}

support::Bytes encodeCancellation(domain::HostCreationCancellationResult result, std::string_view operationID,
                                  Ecosystem eco) {
  Json extras = Json::object();
  extras["operationID"] = std::string(operationID);
  // Here "result" is a bare string, while in a threadCreateResult the same key holds an object
  // with a "case".
  extras["result"] = std::string(support::rawValue(result));
  return downlinkEnvelope(eco, "threadCancelResult", std::move(extras));
}

Json catalogObject(const ThreadCatalogFactsWire& catalog) {
  Json machines = Json::array();
  for (const auto& machine : catalog.machines) {
    Json object = Json::object();
    object["machineID"] = machine.machineID;
    object["name"] = machine.name;
    object["online"] = machine.online;
    machines.push_back(std::move(object));
  }
  Json object = Json::object();
  object["machines"] = std::move(machines);
  object["directories"] = catalog.directories;
  // A catalog without entries omits the member, but one with an empty list sends [], so the two
  // stay distinguishable for the reader.
  if (catalog.directoryEntries) {
    Json entries = Json::array();
    for (const auto& entry : *catalog.directoryEntries) {
      Json item = Json::object();
      item["id"] = entry.id;
      item["name"] = entry.name;
      // An empty branch name is treated like a missing one and leaves no member.
      if (entry.currentBranch && !entry.currentBranch->empty()) item["currentBranch"] = *entry.currentBranch;
      entries.push_back(std::move(item));
    }
    object["directoryEntries"] = std::move(entries);
  }
  return object;
}

support::Bytes encodeCatalog(const ThreadCatalogFactsWire& catalog, std::string_view requestID, Ecosystem eco) {
  Json extras = Json::object();
  extras["requestID"] = std::string(requestID);
  extras["catalog"] = catalogObject(catalog);
  return downlinkEnvelope(eco, "threadCatalogResponse", std::move(extras));
}

support::Bytes encodeHistoryPage(const domain::HistoryPage& page, std::string_view requestID, Ecosystem eco) {
  Json messages = support::encodeJson(page.messages, kReplyJson);
  // Only an array of message objects is sent; anything else reads as no messages.
  const bool readable =
      messages.is_array() && std::all_of(messages.begin(), messages.end(), [](const Json& m) { return m.is_object(); });
  Json body = Json::object();
  // One element that is not an object empties the whole list: three messages with one such element
  // go out as none. The availability, cursor and issue are still sent.
  body["messages"] = readable ? std::move(messages) : Json::array();
  body["availability"] = availabilityObject(page.availability);
  if (page.nextOlder) body["nextOlderOpaque"] = page.nextOlder->opaque;
  if (page.issue) body["issue"] = std::string(support::rawValue(*page.issue));
  Json extras = Json::object();
  extras["requestID"] = std::string(requestID);
  extras["page"] = std::move(body);
  return downlinkEnvelope(eco, "historyPageResponse", std::move(extras));
}

// Takes no ecosystem for the message as a whole, so the version and kind are set here and there is
// no top-level eco.
support::Bytes encodeOrgStateSnapshot(const std::vector<OrgStateEntry>& entries) {
  Json object = Json::object();
  object["v"] = downlinkVersion;
  object["kind"] = "orgStateSnapshot";
  object["entries"] = support::encodeJson(entries);
  return detail::writeBytes(object);
}

support::Bytes encodeProvisioningResult(std::string_view eco, std::string_view outcome,
                                        const std::optional<std::string>& detailText) {
  Json object = Json::object();
  // Carries the uplink version, as encodeAuthCancel does; the other encoders here use the downlink
  // one.
  object["v"] = uplinkVersion;
  object["kind"] = "provisioningResult";
  object["eco"] = std::string(eco);
  object["outcome"] = std::string(outcome);
  // Without a detail the key is still written, as null, unlike the members that go through
  // putOptional.
  object["detail"] = detailText ? Json(*detailText) : Json(nullptr);
  return detail::writeBytes(object);
}

support::Bytes encodePushAck(std::int64_t version) {
  Json object = Json::object();
  object["v"] = downlinkVersion;
  object["kind"] = "pushCapabilityAck";
  // The caller's number, separate from "v", which is the version of the message format.
  object["version"] = version;
  return detail::writeBytes(object);
}

support::Bytes encodeAuthRequest(std::string_view requestID, std::string_view eco, std::string_view deepLink) noexcept {
  // The lambda captures the views by reference, which holds because bytesOrEmpty runs it before
  // returning.
  return bytesOrEmpty([&] {
    Json request = Json::object();
    request["case"] = "happyAccountLink";
    request["deepLink"] = std::string(deepLink);
    return authRequestObject(requestID, eco, std::move(request));
  });
}

support::Bytes encodeAuthRequestOpencodeCredential(std::string_view requestID, std::string_view eco,
                                                   std::string_view baseURL) noexcept {
  return bytesOrEmpty([&] {
    Json request = Json::object();
    request["case"] = "opencodeCredential";
    request["baseURL"] = std::string(baseURL);
    return authRequestObject(requestID, eco, std::move(request));
  });
}

support::Bytes encodeAuthCancel(std::string_view requestID, std::string_view reason) noexcept {
  return bytesOrEmpty([&] {
    Json object = Json::object();
    object["v"] = uplinkVersion;
    object["kind"] = "authCancel";
    object["requestID"] = std::string(requestID);
    object["reason"] = std::string(reason);
    return object;
  });
}

}  // namespace varn::connector::DataPlaneCodec
