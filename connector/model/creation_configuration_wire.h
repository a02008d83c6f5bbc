#pragma once
// "threadCreationConfiguration": once a thread exists, a device checks with
// the connector that the new agent got the configuration the device picked;
// the reply, "threadCreationConfigurationResponse", carries an outcome.
// Both messages share one envelope, a JSON object with sorted keys:
//
//   {"agentID":"a1","eco":"paseo","kind":"threadCreationConfiguration","operationID":"op-1",
//    "selection":{"mode":"local","thinkingOptionID":"high"},"v":2}
//
//   "v"            integer, required: 1, or 2 exactly when the selection
//                  carries a thinking option
//   "eco", "kind"  strings, required
//   "operationID", "agentID"
//                  strings, required, not empty
//   "selection"    the thread selection's own JSON form (domain/thread_selection.h);
//                  absent or null means none
//   "outcome"      "confirmed", "conflict" or "unavailable"; absent or null
//                  means none (only answers carry one)
//
// Reading fails with the JSON codec's own `support::DecodeError` for malformed
// JSON, a missing required key, a wrong type or an unknown outcome; every
// other broken rule is `support::Error(Failure::invalidEnvelope)`.

#include <cstdint>
#include <optional>
#include <string>

#include "connector/model/ecosystem.h"
#include "domain/thread_selection.h"
#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/json_fwd.h"

namespace varn::connector {
namespace CreationConfigurationWire {

inline constexpr std::string_view requestKind = "threadCreationConfiguration";
inline constexpr std::string_view responseKind = "threadCreationConfigurationResponse";

enum class Failure { invalidEnvelope };
constexpr auto varnEnumNames(Failure) {
  return support::makeEnumNames<Failure>("CreationConfigurationWireFailure",
                                         {{Failure::invalidEnvelope, "invalidEnvelope"}});
}

// The answer to a configuration request; raw values are the wire strings.
VARN_ENUM(Outcome, confirmed, conflict, unavailable)

struct Request {
  Ecosystem eco = Ecosystem::happy;
  std::string operationID;  // never empty in a decoded request
  std::string agentID;      // never empty in a decoded request
  domain::ThreadSelection selection;

  friend bool operator==(const Request& a, const Request& b);
};

// Reads a whole "threadCreationConfiguration" request. After the envelope,
// in this order: "kind" must be the request kind, there is no "outcome",
// there is a "selection", "eco" names an ecosystem, and "v" is 2 exactly when
// the selection has a thinking option, which is then not empty and only for
// "paseo".
Request decodeRequest(support::ByteView bytes);
// The same on an already parsed document.
Request decodeRequestDocument(const support::Json& document);

// "v" 2 when the selection has a thinking option, else 1; no "outcome".
// Throws invalidEnvelope for an empty operationID or agentID.
support::Bytes encode(const Request& request);

struct Response {
  Ecosystem eco = Ecosystem::happy;
  std::string operationID;
  std::string agentID;
  Outcome outcome = Outcome::unavailable;

  friend bool operator==(const Response& a, const Response& b);
};

// "v" 2, the response kind and the outcome; no "selection". Throws
// invalidEnvelope for an empty operationID or agentID:
//
//   {"agentID":"a1","eco":"paseo","kind":"threadCreationConfigurationResponse","operationID":"op-1",
//    "outcome":"confirmed","v":2}
support::Bytes encode(const Response& response);
// The outcome of the answer to `request`: "v" 2, the response kind, no
// "selection", the request's eco, operationID and agentID exactly, and an
// outcome; invalidEnvelope otherwise.
Outcome decodeResponse(support::ByteView bytes, const Request& request);

}  // namespace CreationConfigurationWire
}  // namespace varn::connector
