/*
 * Writes and reads the provider-status messages as JSON bytes. A bad request makes `decodeUplink`
 * throw with the offending key, while a bad response makes `decodeDownlink` return no value. A
 * response is read from its envelope to its outcome word, then its entries and life, and
 * `classify` finally judges whether the life backs what was sent. The writer uses the same
 * `classify` and `derivedFailure`, so a change to either alters both directions. No state is kept
 * between calls, and the caller passes in the times.
 */
#include "connector/model/provider_status_wire.h"
#include "support/json_library.h"

#include <algorithm>
#include <set>

#include "connector/model/options_read_budget.h"
#include "support/error.h"
#include "support/text.h"
#include "support/utf8.h"
#include "support/uuid.h"

namespace varn::connector::ProviderStatusWire {

namespace {

using support::Json;

// Throws, so the lines after a guarded call may rely on its check: `decodeUplink` dereferences
// `ecosystem` and `requestID` without testing them again.
[[noreturn]] void refuse(std::string key) { support::raise(ProviderStatusWireError::badEnvelope, std::move(key)); }

// Null means the key is absent. A key whose value is JSON null gives a pointer to that null, so it
// counts as present and fails the type checks that follow. The pointer is into `object` and lives
// no longer than it.
const Json* find(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

support::Bytes bytesOf(const Json& value) {
  const std::string text = support::writeJson(value);
  return support::Bytes(text.begin(), text.end());
}

// Not JSON or not an object: no value, refused by the caller.
std::optional<Json> parseObject(support::ByteView bytes) {
  std::optional<Json> document = support::tryDecode([&] {
    return support::parseJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  });
  // Valid JSON such as [1] is refused too, because the callers go straight on to look up keys.
  if (!document || !document->is_object()) return std::nullopt;
  return document;
}

// Unsigned and signed numbers are compared apart, so a value above the signed range can't wrap
// round to match. A fraction such as 1.0 is not an integer here, even though it equals 1.
bool isInteger(const Json& value, std::int64_t expected) {
  if (value.is_number_unsigned()) return expected >= 0 && value.get<std::uint64_t>() == static_cast<std::uint64_t>(expected);
  return value.is_number_integer() && value.get<std::int64_t>() == expected;
}

// Absent and malformed both give none, which suits `readLife`, where each field read this way is
// required. `millis` exists for the optional ones.
std::optional<std::uint64_t> exactUInt64(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return value->get<std::int64_t>();
  return std::nullopt;
}

// Absent: none; a non-negative integer: it; anything else: a flaw.
struct Millis {
  // `ok` keeps "not sent" (true, no value) apart from "sent but wrong" (false), which a plain
  // optional would merge.
  bool ok = true;
  std::optional<std::int64_t> value;
};
Millis millis(const Json* value) {
  if (!value) return {};
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    // The value is held signed, so a count above the signed maximum is a flaw; the cast below
    // would otherwise turn it negative.
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return {false, {}};
    return {true, static_cast<std::int64_t>(number)};
  }
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) return {true, value->get<std::int64_t>()};
  return {false, {}};
}

// Refresh words that claim a verified result; `classify` accepts them only with the full set of
// proof fields.
const std::set<std::string>& proofRefresh() {
  static const std::set<std::string> words = {"fresh", "renewed", "authoritativeEmpty"};
  return words;
}
// Refresh words that claim no proof. A word in neither set makes `classify` return none, so a new
// word must be added to one of them before it can be sent or read.
const std::set<std::string>& plainRefresh() {
  static const std::set<std::string> words = {"observed", "unknown", "failed", "unsupported", "staleError"};
  return words;
}

bool isStatus(std::string_view status) {
  return status == "ready" || status == "loading" || status == "error" || status == "unavailable";
}

// How far a life supports its message: `verified` has complete proof, `plain` claims none and
// carries none, `unproven` uses a known word whose fields don't fit it.
enum class LifeClass { verified, plain, unproven };

// None means an unknown refresh word. For a full membership, "fresh" with verification 7,
// authoritative, an age and a remaining time is `verified`; the same life without its age is
// `unproven`. "observed" with verification 0, unknown authority and no times is `plain`, but
// adding only an age makes it `unproven`.
std::optional<LifeClass> classify(const CreationOptionsLife& life, bool fullMembership, bool emptyEntries) {
  const bool proof = proofRefresh().count(life.refresh) > 0;
  if (!proof && plainRefresh().count(life.refresh) == 0) return std::nullopt;
  // `bare` and `proven` are not opposites: a life with some of the proof fields is neither, and so
  // ends as `unproven`.
  const bool bare = life.verification == 0 && !life.ageMs && !life.remainingMs &&
                    life.authority == CreationOptionsAuthority::unknown;
  const bool proven = life.verification != 0 && life.authority == CreationOptionsAuthority::authoritative &&
                      life.ageMs && life.remainingMs;
  // Without full membership nothing can be verified: the best result is `plain`, and that needs a
  // plain word, no proof fields and no entries.
  if (!fullMembership) return !proof && bare && emptyEntries ? LifeClass::plain : LifeClass::unproven;
  if (proof) {
    // The word asserts that the list is empty, so entries beside it contradict it however good the
    // proof. The reverse is allowed: "fresh" may come with an empty list.
    if (life.refresh == "authoritativeEmpty" && !emptyEntries) return LifeClass::unproven;
    return proven ? LifeClass::verified : LifeClass::unproven;
  }
  return bare ? LifeClass::plain : LifeClass::unproven;
}

// Defaults are left out: an empty label and an `enabled` of true are not written, and
// `readEntries` fills in the same values, so the entry reads back equal.
Json entryObject(const ProviderStatusEntry& entry) {
  if (entry.id.empty()) refuse("id");
  if (!isStatus(entry.status)) refuse("status");
  const auto derived = derivedFailure(entry.enabled, entry.status);
  // The caller must set `failure` to the derived value; a disabled entry without "disabled" is
  // refused rather than corrected.
  if (entry.failure != derived) refuse("failure");
  Json out = {{"id", entry.id}, {"status", entry.status}};
  if (!entry.label.empty()) out["label"] = entry.label;
  if (!entry.enabled) out["enabled"] = false;
  if (derived) out["failure"] = *derived;
  return out;
}

// One bad entry refuses the whole list. None means a missing or flawed list, while an empty array
// gives an empty list, a difference `decodeDownlink` depends on.
std::optional<std::vector<ProviderStatusEntry>> readEntries(const Json* value) {
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<ProviderStatusEntry> entries;
  std::set<std::string> seen;
  for (const Json& object : *value) {
    if (!object.is_object()) return std::nullopt;
    ProviderStatusEntry entry;
    const Json* id = find(object, "id");
    // The insert comes last, so only a non-empty text is recorded, and it fails on an ID already
    // seen.
    if (!id || !id->is_string() || id->get<std::string>().empty() || !seen.insert(id->get<std::string>()).second) {
      return std::nullopt;
    }
    entry.id = id->get<std::string>();
    const Json* status = find(object, "status");
    if (!status || !status->is_string() || !isStatus(status->get<std::string>())) return std::nullopt;
    entry.status = status->get<std::string>();
    if (const Json* label = find(object, "label")) {
      if (!label->is_string()) return std::nullopt;
      entry.label = label->get<std::string>();
    }
    entry.enabled = true;
    if (const Json* enabled = find(object, "enabled")) {
      if (!enabled->is_boolean()) return std::nullopt;
      entry.enabled = enabled->get<bool>();
    }
    entry.failure = derivedFailure(entry.enabled, entry.status);
    if (const Json* failure = find(object, "failure")) {
      // "failure" may be missing, since it is derived anyway, but if sent it must agree:
      // "disabled" on an enabled, ready entry refuses the list.
      if (!failure->is_string() || !entry.failure || failure->get<std::string>() != *entry.failure) return std::nullopt;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Checks form only. Whether the refresh word is known and whether the fields fit together is left
// to `classify`, which must run on the result.
std::optional<CreationOptionsLife> readLife(const Json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  const Json& object = *value;
  CreationOptionsLife life;
  const Json* process = find(object, "processInstance");
  if (!process || !process->is_string() || !support::Uuid::parse(process->get<std::string>())) return std::nullopt;
  // Kept as the text that was sent, not in the form the UUID parser might give it.
  life.processInstance = process->get<std::string>();
  const auto source = exactUInt64(find(object, "sourceID"));
  const auto epoch = exactUInt64(find(object, "resolverEpoch"));
  const auto success = exactUInt64(find(object, "successVersion"));
  const auto revision = exactUInt64(find(object, "readRevision"));
  const auto verification = exactUInt64(find(object, "verification"));
  // Zero passes here; it is a missing or malformed number that refuses the life. `classify` later
  // reads a verification of 0 as no proof.
  if (!source || !epoch || !success || !revision || !verification) return std::nullopt;
  life.sourceID = *source;
  life.resolverEpoch = *epoch;
  life.successVersion = *success;
  life.readRevision = *revision;
  life.verification = *verification;
  const Json* scope = find(object, "scope");
  if (!scope || !scope->is_string() || scope->get<std::string>() != "provider") return std::nullopt;
  life.scope = "provider";
  if (const Json* entry = find(object, "entryID")) {
    if (!entry->is_string() || entry->get<std::string>().empty()) return std::nullopt;
    life.entryID = entry->get<std::string>();
  }
  if (!CreationOptionsWire::acceptsScope(life.scope, life.entryID)) return std::nullopt;
  const Json* refresh = find(object, "refresh");
  if (!refresh || !refresh->is_string()) return std::nullopt;
  life.refresh = refresh->get<std::string>();
  const Json* authority = find(object, "authority");
  const auto parsed =
      authority && authority->is_string() ? support::enumFromRaw<CreationOptionsAuthority>(authority->get<std::string>())
                                          : std::nullopt;
  if (!parsed) return std::nullopt;
  life.authority = *parsed;
  const Json* force = find(object, "forceExecuted");
  if (!force || !force->is_boolean()) return std::nullopt;
  life.forceExecuted = force->get<bool>();
  const Millis age = millis(find(object, "ageMs"));
  const Millis remaining = millis(find(object, "remainingMs"));
  // Either time may be absent at this point, but a null, negative or fractional one refuses the
  // life.
  if (!age.ok || !remaining.ok) return std::nullopt;
  life.ageMs = age.value;
  life.remainingMs = remaining.value;
  return life;
}

// A compact or unchanged snapshot in place of a full list.
bool compact(const Json& object, bool emptyEntries, bool markersOnly) {
  if (find(object, "compactSnapshot")) return true;
  if (const Json* notModified = find(object, "notModified")) {
    if (!notModified->is_boolean() || notModified->get<bool>()) return true;
  }
  // A hash beside an empty list reads as a shortened reply, while beside real entries it is
  // harmless. `markersOnly` leaves this test out for the first call, made before the entries have
  // been read.
  return !markersOnly && emptyEntries && find(object, "snapshotHash");
}

}  // namespace

std::optional<std::string> derivedFailure(bool enabled, std::string_view status) {
  // Tested first, so the flag outranks the status: a disabled entry in "error" gives "disabled",
  // not "discoveryFailed".
  if (!enabled) return "disabled";
  if (status == "error") return "discoveryFailed";
  if (status == "unavailable") return "unavailable";
  return std::nullopt;
}

// UTF-8 is checked before anything is counted. The length limit counts whole characters, but the
// letter rules look at each scalar, so "query-failed" passes with 12 characters and "2-failed"
// fails on its first.
bool isStableReason(std::string_view reason) {
  if (reason.empty() || !support::isValidUtf8(reason)) return false;
  const std::size_t characters = support::graphemeCount(reason);
  if (characters < 1 || characters > 64) return false;
  bool first = true;
  bool ok = true;
  support::forEachScalar(reason, [&](char32_t scalar, std::size_t, std::size_t) {
    if (first && !support::isLetter(scalar)) ok = false;
    if (!first && !support::isAlphanumeric(scalar) && scalar != U'-' && scalar != U'_') ok = false;
    first = false;
  });
  return ok;
}

support::Bytes encodeUplink(const ProviderStatusRequest& request) {
  return bytesOf(CreationOptionsWire::uplinkObject("providerStatus", request.eco, request.requestID, request.read,
                                                   request.remainingMs));
}

// Throws `badEnvelope` at the first flaw, so the order of the checks decides which key is named
// when several are wrong.
ProviderStatusRequest decodeUplink(support::ByteView bytes) {
  const std::optional<Json> document = parseObject(bytes);
  if (!document) refuse("envelope");
  const Json* version = find(*document, "v");
  const Json* kind = find(*document, "kind");
  // The last three keys must not be there at all; even a null value under one of them refuses the
  // request.
  if (!version || !isInteger(*version, 1) || !kind || !kind->is_string() ||
      kind->get<std::string>() != "providerStatus" || find(*document, "provider") || find(*document, "directory") ||
      find(*document, "catalogEpoch")) {
    refuse("envelope");
  }
  ProviderStatusRequest request;
  const Json* eco = find(*document, "eco");
  const auto ecosystem = eco && eco->is_string() ? ecosystemFromRaw(eco->get<std::string>()) : std::nullopt;
  if (!ecosystem) refuse("eco");
  request.eco = *ecosystem;
  const Json* requestID = find(*document, "requestID");
  if (!requestID || !requestID->is_string() || requestID->get<std::string>().empty()) refuse("requestID");
  request.requestID = requestID->get<std::string>();
  // Turns the budget parser's error into this reader's own, so callers see one error type with the
  // key "remainingMs". An absent key passes and leaves no budget.
  try {
    request.remainingMs = OptionsReadBudget::remainingMilliseconds(find(*document, "remainingMs"));
  } catch (const support::Error&) {
    refuse("remainingMs");
  }
  if (!CreationOptionsWire::readField(find(*document, "read"), request.read)) refuse("read");
  return request;
}

// Throws before any bytes are returned, so a caller gets a complete, checked message or none.
support::Bytes encodeDownlink(const std::string& requestID, Ecosystem eco, const ProviderStatusDownlink& result) {
  Json out = {{"v", 1},
              {"eco", std::string(support::rawValue(eco))},
              {"kind", "providerStatusResponse"},
              {"requestID", requestID}};
  if (const auto* retained = std::get_if<provider_status_downlink::Retained>(&result)) {
    if (!isStableReason(retained->reason)) refuse("reason");
    out["outcome"] = "retained";
    out["reason"] = retained->reason;
  } else if (const auto* unsupported = std::get_if<provider_status_downlink::Unsupported>(&result)) {
    // The arguments stand for no full membership and an empty list, which only a `plain` life
    // passes; an unknown word gives none and is refused by the same comparison.
    if (classify(unsupported->life, false, true) != LifeClass::plain ||
        !CreationOptionsWire::acceptsScope(unsupported->life.scope, unsupported->life.entryID) ||
        unsupported->life.scope != "provider") {
      refuse("life");
    }
    out["outcome"] = "unsupported";
    out["membership"] = "unsupported";
    out["entries"] = Json::array();
    out["life"] = CreationOptionsWire::lifeObject(unsupported->life);
  } else {
    const auto& value = std::get<provider_status_downlink::Value>(result);
    Json entries = Json::array();
    std::set<std::string> ids;
    for (const auto& entry : value.entries) entries.push_back(entryObject(entry));
    // Runs after each entry has passed on its own, so a bad status is reported as "status" even if
    // IDs also repeat.
    for (const auto& entry : value.entries) {
      if (!ids.insert(entry.id).second) refuse("entries");
    }
    // `verified` and `plain` may be sent. An `unproven` life is refused here, although the reader
    // accepts one as retained.
    const auto lifeClass = classify(value.life, true, value.entries.empty());
    if ((lifeClass != LifeClass::verified && lifeClass != LifeClass::plain) || value.life.scope != "provider" ||
        !CreationOptionsWire::acceptsScope(value.life.scope, value.life.entryID)) {
      refuse("life");
    }
    out["outcome"] = "value";
    out["membership"] = "full";
    out["entries"] = std::move(entries);
    out["life"] = CreationOptionsWire::lifeObject(value.life);
  }
  return bytesOf(out);
}

// There are three results: none for a message that breaks the form, a retained result when the
// connector says so or the proof doesn't hold, and a value otherwise. `started` is the time from
// which the remaining time is counted.
std::optional<ProviderStatusClientResult> decodeDownlink(support::ByteView bytes, support::Instant now,
                                                         support::Instant started) {
  const std::optional<Json> document = parseObject(bytes);
  if (!document) return std::nullopt;
  const Json& object = *document;
  const Json* version = find(object, "v");
  const Json* kind = find(object, "kind");
  const Json* eco = find(object, "eco");
  const Json* requestID = find(object, "requestID");
  if (!version || !isInteger(*version, 1) || !kind || !kind->is_string() ||
      kind->get<std::string>() != "providerStatusResponse" || !eco || !eco->is_string() ||
      !ecosystemFromRaw(eco->get<std::string>()) || !requestID || !requestID->is_string() ||
      requestID->get<std::string>().empty() || find(object, "catalogEpoch") || find(object, "provider") ||
      find(object, "directory")) {
    return std::nullopt;
  }
  // The markers are looked for before the outcome, so a shortened reply is refused whatever its
  // outcome says.
  if (compact(object, false, true)) return std::nullopt;
  const Json* outcome = find(object, "outcome");
  if (!outcome || !outcome->is_string()) return std::nullopt;
  const std::string word = outcome->get<std::string>();
  const Json* membership = find(object, "membership");
  auto membershipIs = [&](const char* expected) {
    return membership && membership->is_string() && membership->get<std::string>() == expected;
  };
  if (word == "retained") {
    // A retained reply brings no new data; any sign of a list or life beside it refuses the
    // message.
    if (find(object, "entries") || membership || find(object, "life") || compact(object, true, false)) {
      return std::nullopt;
    }
    const Json* reason = find(object, "reason");
    if (!reason || !reason->is_string() || !isStableReason(reason->get<std::string>())) return std::nullopt;
    return ProviderStatusRetained{reason->get<std::string>()};
  }
  if (word == "value") {
    if (!membershipIs("full")) return std::nullopt;
    auto entries = readEntries(find(object, "entries"));
    // Needs the entries read first, because a snapshot hash is refused only when the list is
    // empty.
    if (!entries || compact(object, entries->empty(), false)) return std::nullopt;
    auto life = readLife(find(object, "life"));
    if (!life) return std::nullopt;
    const auto lifeClass = classify(*life, true, entries->empty());
    if (!lifeClass) return std::nullopt;
    // A well-formed message with insufficient proof isn't refused: its entries are dropped and the
    // reader gets a retained result with the reason "proof".
    if (lifeClass == LifeClass::unproven) return ProviderStatusRetained{"proof"};
    ProviderStatusValue value{std::move(*entries), "full", *life, std::nullopt};
    if (lifeClass == LifeClass::verified) {
      // The time since `started` is taken off the lifetime. Started at 10 s, read at 12 s with
      // 5000 ms remaining: 3 s are left and the value is verified until 15 s. A `started` later
      // than `now` counts as `now`, so it can't lengthen the lifetime.
      const support::Instant base = std::min(started, now);
      const auto left = std::chrono::milliseconds(*life->remainingMs) - (now - base);
      // When the lifetime has already run out, the value is still returned, just without a
      // `verifiedUntil`.
      if (left > support::Duration::zero()) value.verifiedUntil = now + left;
    }
    return value;
  }
  if (word == "unsupported") {
    if (!membershipIs("unsupported")) return std::nullopt;
    auto entries = readEntries(find(object, "entries"));
    // "entries" must be present and empty; leaving the key out refuses the message as surely as
    // filling it does.
    if (!entries || !entries->empty() || compact(object, true, false)) return std::nullopt;
    auto life = readLife(find(object, "life"));
    if (!life) return std::nullopt;
    const auto lifeClass = classify(*life, false, true);
    if (!lifeClass) return std::nullopt;
    if (lifeClass == LifeClass::unproven) return ProviderStatusRetained{"proof"};
    return ProviderStatusValue{{}, "unsupported", *life, std::nullopt};
  }
  return std::nullopt;
}

// The revision goes out as text, so a reader that holds numbers as doubles still gets each digit
// of one such as 9007199254740993.
support::Bytes encodeNotice(std::uint64_t revision) {
  return bytesOf(Json{{"v", 1}, {"kind", "providerStatusChanged"}, {"eco", "paseo"}, {"revision", std::to_string(revision)}});
}

}  // namespace varn::connector::ProviderStatusWire
