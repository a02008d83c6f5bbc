/*
 * Splits fuzz input into a status and a body, has the reply classifier read them twice, and holds
 * the outcome against a second reading of the same rules kept here. The general properties are
 * checked first, then the agreement of the two readings, and only then is the body parsed again to
 * check the text or reason that the outcome carries. A rule changed in the classifier has to
 * change here as well, or the two readings disagree.
 */
#include "connector/push/fuzz/targets.h"
#include "support/json_library.h"

#include <optional>
#include <string>

#include "connector/push/worker_push_reply.h"
#include "support/enum_names.h"
#include "support/tests/fuzz_property.h"

namespace varn::connector::fuzz {

namespace {

using support::testing::require;
using Outcome = push_detail::WorkerReplyOutcome;
using Kind = Outcome::Kind;

// The string member `key` of an object, if it is one.
std::optional<std::string> textAt(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  const auto found = value.find(key);
  // A missing key and a value of another type both read as none: {"result": 5} counts as no
  // result.
  if (found == value.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// What the documented reply rules say the outcome is, read with a parse of
// its own (one that throws on a bad document).
Kind expectedKind(int status, const support::Bytes& body) {
  nlohmann::json reply;
  try {
    reply = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception&) {
    // An unreadable body is retried whatever the status, so a 401 with an empty body is transient.
    return Kind::transient;
  }
  if (status >= 200 && status <= 299) {
    const std::optional<std::string> result = textAt(reply, "result");
    const bool deliverable = result && (*result == "sent" || *result == "duplicate" || *result == "suppressed" ||
                                        *result == "token_disabled");
    return deliverable ? Kind::workerResult : Kind::transient;
  }
  // `contains` comes before `[]`, which would insert a null for a missing key in this non-const
  // object.
  if (!reply.is_object() || !reply.contains("error")) return Kind::transient;
  const std::optional<std::string> code = textAt(reply["error"], "code");
  if (!code) return Kind::transient;
  // Taken before the 401 check and on any non-2xx status; "capability_expired" with a 403, by
  // contrast, stays transient.
  if (*code == "event_stale") return Kind::eventStale;
  if (status == 401 && (*code == "capability_expired" || *code == "capability_revoked" || *code == "token_disabled")) {
    return Kind::staleCapability;
  }
  return Kind::transient;
}

}  // namespace

void workerReply(support::ByteView input) {
  if (input.size() < 2) return;
  // The bytes 0x01 0x91 give 256 + 145 = 401; an input of just these two bytes leaves an empty
  // body.
  const int status = (input[0] << 8) | input[1];
  const support::Bytes body(input.begin() + 2, input.end());
  const Outcome outcome = push_detail::classifyWorkerReply(status, body);
  require(push_detail::classifyWorkerReply(status, body) == outcome, "the same reply reads the same");

  const bool success = status >= 200 && status <= 299;
  if (success) {
    require(outcome.kind == Kind::workerResult || outcome.kind == Kind::transient,
            "a 2xx reply finishes with a result or is retried");
  }
  require(outcome.kind != Kind::staleCapability || status == 401, "a stale capability only from a 401");
  require(outcome.kind != Kind::eventStale || !success, "a stale event only from a non-2xx reply");
  require(outcome.kind == Kind::workerResult || outcome.result.empty(), "result text only with a worker result");
  require(outcome.kind == expectedKind(status, body), "the outcome the reply rules give");

  if (outcome.kind == Kind::workerResult) {
    // This parse cannot throw: the agreement above means `expectedKind` has already parsed the
    // same body.
    const nlohmann::json reply = nlohmann::json::parse(body);
    require(textAt(reply, "result") == outcome.result, "the result is the body's own");
  }
  if (outcome.kind == Kind::staleCapability) {
    const nlohmann::json reply = nlohmann::json::parse(body);
    require(textAt(reply.at("error"), "code") == std::string(support::rawValue(outcome.reason)),
            "the stale reason is the error code");
  }
}

}  // namespace varn::connector::fuzz
