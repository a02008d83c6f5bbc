/*
 * Writes and reads the JSON of a git facts read and turns its time budget into a deadline.
 * Requests pass through encodeUplink and decodeUplink, and the writer leaves out values that the
 * reader would refuse. Answers are only written here: encodeDownlink nests the objects built by
 * the local helpers and hands them to the data plane codec for the envelope. isOperationRequest
 * rests on decodeUplink, so a request the decoder refuses can't pass it.
 */
#include "connector/model/git_facts_wire.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <utility>

#include "connector/model/data_plane_codec.h"
#include "connector/model/data_plane_json.h"
#include "support/error.h"

namespace varn::connector::GitFactsWire {

using DataPlaneCodec::detail::Json;
namespace detail = DataPlaneCodec::detail;

namespace {

// Being [[noreturn]], it lets decodeUplink dereference a pointer or optional right after the check
// that calls it. If it could return, those dereferences would be undefined behaviour.
[[noreturn]] void refuse(std::string_view part) { throw DataPlaneCodecError::badEnvelope(std::string(part)); }

Json branchObject(const git::GitFactsBranch& branch) {
  Json object = Json::object();
  object["fullName"] = branch.fullName;
  object["shortName"] = branch.shortName;
  // The comparison with true also holds for an optional flag, where a plain test would take a held
  // false as set.
  if (branch.occupied == true) object["occupied"] = true;
  if (branch.isDefault == true) object["isDefault"] = true;
  return object;
}

Json factsObject(const git::GitFactsFacts& facts) {
  Json object = Json::object();
  if (const auto* repo = std::get_if<git::GitFactsCases::Git>(&facts)) {
    object["case"] = "git";
    Json branches = Json::array();
    for (const auto& branch : repo->branches) branches.push_back(branchObject(branch));
    object["branches"] = std::move(branches);
    object["undecodableLineCount"] = repo->undecodableLineCount;
    if (repo->currentBranch) object["currentBranch"] = *repo->currentBranch;
    if (repo->truncated) object["truncated"] = true;
  } else if (const auto* unavailable = std::get_if<git::GitFactsCases::Unavailable>(&facts)) {
    object["case"] = "unavailable";
    object["reason"] = unavailable->reason;
  } else {
    // Takes whatever is neither Git nor Unavailable, so another alternative added to the variant
    // would be written as "notGit" without a compile error.
    object["case"] = "notGit";
  }
  return object;
}

Json lifeObject(const git::GitFactsLife& life) {
  Json object = Json::object();
  object["processInstance"] = life.processInstance;
  object["sourceID"] = life.sourceID;
  object["scope"] = life.scope;
  object["entryID"] = life.entryID;
  object["successVersion"] = life.successVersion;
  object["readRevision"] = life.readRevision;
  object["verification"] = life.verification;
  object["refresh"] = life.refresh;
  object["authority"] = std::string(support::rawValue(life.authority));
  object["forceExecuted"] = life.forceExecuted;
  // Tests presence, not value: a held 0 is still written, unlike the budget in encodeUplink.
  if (life.ageMs) object["ageMs"] = *life.ageMs;
  if (life.remainingMs) object["remainingMs"] = *life.remainingMs;
  return object;
}

// "remainingMs": a positive integer token that fits 64 bits unsigned.
std::optional<std::uint64_t> budgetValue(const Json& value) {
  // The unsigned test comes first because is_number_integer is also true for unsigned values, and
  // reading 2^63 or more as int64_t would lose its value. Here -5 reaches the second branch and
  // gives nullopt, as do 0, 1.5, true and "5".
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > 0) return number;
  } else if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number > 0) return static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

}  // namespace

// Defaulted, so a field added to Request joins the comparison, and with it the fuzzer's round trip
// check.
bool operator==(const Request&, const Request&) = default;

support::Bytes encodeUplink(Ecosystem eco, std::string_view machineID, std::string_view directory,
                            std::string_view requestID, std::optional<git::GitFactsRead> read,
                            std::optional<std::uint64_t> remainingMs) {
  Json message = Json::object();
  message["v"] = requestVersion;
  message["eco"] = std::string(support::rawValue(eco));
  message["kind"] = std::string(requestKind);
  message["requestID"] = std::string(requestID);
  message["machineID"] = std::string(machineID);
  message["directory"] = std::string(directory);
  // Another read value is dropped, not refused, since decodeUplink accepts only `force`. The
  // request then decodes with no read.
  if (read == git::GitFactsRead::force) message["read"] = std::string(support::rawValue(*read));
  // decodeUplink refuses 0, so a zero budget is left out. The receiver then sees no budget, which
  // readBudgetDecision calls Legacy, not Rejected.
  if (remainingMs && *remainingMs != 0) message["remainingMs"] = *remainingMs;
  return detail::writeBytes(message);
}

// The checks run in a fixed order and the first failure names the part: a message with both a
// wrong "kind" and a bad "eco" reports "envelope".
Request decodeUplink(support::ByteView bytes) {
  const std::optional<Json> document = detail::parseDocument(bytes);
  if (!document || !document->is_object()) refuse("envelope");
  const Json& message = *document;
  if (detail::integerMember(message, "v") != requestVersion) refuse("envelope");
  const std::string* kind = detail::stringMember(message, "kind");
  if (!kind || *kind != requestKind) refuse("envelope");
  const std::optional<Ecosystem> eco = detail::ecosystemMember(message);
  if (!eco) refuse("eco");

  Request request;
  request.eco = *eco;
  request.requestID = detail::requiredString(message, "requestID");
  request.machineID = detail::requiredString(message, "machineID");
  request.directory = detail::requiredString(message, "directory");
  if (const Json* read = detail::member(message, "read")) {
    // Cached facts are allowed by leaving "read" out: "cacheAllowed" is refused.
    if (!read->is_string() || read->get_ref<const std::string&>() != support::rawValue(git::GitFactsRead::force)) {
      refuse("read");
    }
    request.read = git::GitFactsRead::force;
  }
  if (const Json* budget = detail::member(message, "remainingMs")) {
    request.remainingMs = budgetValue(*budget);
    // A budget that is present but unusable must not pass as an absent one, or the read would be
    // treated as Legacy and get no deadline.
    if (!request.remainingMs) refuse("remainingMs");
  }
  return request;
}

bool isOperationRequest(support::ByteView bytes, const support::Uuid& requestID) {
  std::optional<Request> decoded;
  try {
    decoded = decodeUplink(bytes);
  } catch (const support::Error&) {
    return false;
  }
  // The catch above returns, so `decoded` is set from here on. Comparing parsed UUIDs instead of
  // text is what makes letter case irrelevant.
  const std::optional<support::Uuid> id = support::Uuid::parse(decoded->requestID);
  if (!id || *id != requestID || !decoded->remainingMs) return false;
  return decoded->eco == Ecosystem::happy || decoded->eco == Ecosystem::paseo;
}

support::Bytes encodeDownlink(std::string_view requestID, Ecosystem eco, const git::GitFactsFacts& facts,
                              const std::optional<git::GitFactsLife>& life,
                              std::optional<std::uint64_t> noticeRevision) {
  Json extras = Json::object();
  extras["requestID"] = std::string(requestID);
  extras["facts"] = factsObject(facts);
  if (life) extras["life"] = lifeObject(*life);
  // As a string the revision keeps all 64 bits even for a reader that holds JSON numbers as
  // doubles, where 9007199254740993 would become 9007199254740992.
  if (noticeRevision) extras["gitRevision"] = std::to_string(*noticeRevision);
  return DataPlaneCodec::downlinkEnvelope(eco, responseKind, std::move(extras));
}

GitReadBudgetDecision readBudgetDecision(std::optional<std::uint64_t> remainingMs, bool negotiated,
                                         support::Instant now) {
  if (!remainingMs) return budget::Legacy{};
  if (!negotiated || *remainingMs == 0) return budget::Rejected{};
  constexpr auto longestMs = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Capped before the signed cast below, which would otherwise turn 2^64 - 1 into -1 and put the
  // deadline in the past.
  const std::uint64_t milliseconds = std::min(*remainingMs, longestMs);
  // The monotonic clock counts nanoseconds: a budget past what its durations
  // hold ends past its range too.
  constexpr auto representableMs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(support::Duration::max()).count());
  // With a 64-bit nanosecond count the limit is 9223372036854 ms. One millisecond more would
  // overflow in the conversion below, so it gets the greatest instant instead.
  if (milliseconds > representableMs) return budget::Accepted{support::Instant::max()};
  const support::Duration budget = std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
  // The budget fits by now, but its sum with `now` may not, hence the saturating add. A budget of
  // 5000 at 100 s gives a deadline of 105 s.
  return budget::Accepted{support::addSaturating(now, budget)};
}

}  // namespace varn::connector::GitFactsWire
