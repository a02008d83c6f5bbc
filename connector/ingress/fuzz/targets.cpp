/*
 * Feeds arbitrary bytes to the ingress decoders and checks each result against a second source:
 * another parser, the parsed document or the result's own rules. An expectation that does not hold
 * throws from require, so later checks may build on earlier ones. The frame document target shows
 * this best: it parses the text twice, and once both parsers agree, their document becomes the
 * reference for the command reader and for the service hint. No state is carried from one input to
 * the next.
 */
#include "connector/ingress/fuzz/targets.h"
#include "support/json_library.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "connector/ingress/control_payload.h"
#include "connector/ingress/frame_document.h"
#include "connector/ingress/ingress_internal.h"
#include "connector/ingress/semantic_response.h"
#include "connector/transport/relay_signal.h"
#include "support/json_fwd.h"
#include "support/error.h"
#include "support/tests/fuzz_property.h"
#include "support/visit.h"

namespace varn::connector::fuzz {

using support::testing::require;

void controlPayload(support::ByteView input) {
  const ControlPayload payload = classifyControlPayload(input);
  // Asked apart from the classifier, so that each arm below can hold the chosen alternative
  // against a second verdict on the same bytes.
  const bool peerClosed = RelaySignal::parsePeerClosed(input).has_value();
  // No arm is generic, so a new alternative in the payload variant has to get its own check here
  // before this compiles.
  std::visit(support::Overloaded{
                 [&](const control_payload::PeerClosed& notice) {
                   require(peerClosed, "a peer-closed notice parses as one");
                   // Dereferencing the fresh parse relies on the check just before it, which has
                   // thrown if the parse gives nothing.
                   require(*RelaySignal::parsePeerClosed(input) == notice.connID, "its connID is the one sent");
                 },
                 [&](const control_payload::Hello& hello) {
                   require(!peerClosed, "a peer-closed notice is never a hello");
                   require(hello.hello.publicKey.size() == 32, "a hello's key has 32 bytes");
                 },
                 [&](const control_payload::Ping&) { require(!peerClosed, "a ping is no notice"); },
                 [&](const control_payload::Pong&) { require(!peerClosed, "a pong is no notice"); },
                 [&](const control_payload::Resync&) { require(!peerClosed, "a resync is no notice"); },
                 [&](const control_payload::Undecoded&) {
                   require(!peerClosed, "a notice is decoded");
                   const ControlPayloadShape shape = controlPayloadShape(input);
                   require(shape.shape == "notJSON" || shape.shape == "notObject" || shape.shape == "stringMap" ||
                               shape.shape == "mixedValues",
                           "the shape is one of four words");
                   if (shape.type) {
                     // A reported type must survive the token rule unchanged when put through it
                     // again; "opaque" is accepted without asking the rule.
                     require(*shape.type == "opaque" || controlTypeToken(*shape.type) == *shape.type,
                             "a type is a token or opaque");
                     require(shape.type->size() <= 32, "a type has at most 32 characters");
                   }
                 },
             },
             payload);
}

void semanticResponse(support::ByteView input) {
  const auto parsed = parseSemanticResponse(input);
  if (const auto* refusal = std::get_if<SemanticResponseRefusal>(&parsed)) {
    // Both texts are compared in full, so rewording a refusal in the decoder means changing it
    // here as well.
    require(refusal->message == "semanticResponse decode failed" ||
                refusal->message == "semanticResponse body not serializable",
            "a refusal carries one of the two texts");
    return;
  }
  const auto& response = std::get<SemanticResponse>(parsed);
  require(!response.idempotencyKey.empty(), "a response has a key");
  // The view borrows the bytes of the response body, which `parsed` keeps alive until the function
  // returns.
  const std::string_view text(reinterpret_cast<const char*>(response.body.data()), response.body.size());
  const support::Json body = support::parseJson(text);
  require(body.is_object() || body.is_array(), "the body is an object or an array");
  // Keys must already be in the writer's order: a body sent on as {"b":1,"a":2} is written back as
  // {"a":2,"b":1} and fails the comparison.
  require(support::writeJson(body) == text, "the body is written with sorted keys");
}

namespace {

// Equal values of equal kinds all the way down (nlohmann's == takes the
// unsigned 1, the signed 1 and the double 1.0 for one another).
bool sameDocument(const support::Json& a, const support::Json& b) {
  // Comparing kinds first also makes the typed reads of `b` below valid, since get_ref throws when
  // the stored kind is another one.
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    const auto& left = a.get_ref<const support::Json::object_t&>();
    const auto& right = b.get_ref<const support::Json::object_t&>();
    if (left.size() != right.size()) return false;
    // Members are paired by position, and the size check above keeps `r` from running past its end
    // while `l` decides when to stop.
    for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
      if (l->first != r->first || !sameDocument(l->second, r->second)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!sameDocument(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_number_float()) {
    const double l = a.get<double>();
    const double r = b.get<double>();
    // Since 0.0 == -0.0 holds, equality alone would miss a reader that drops the minus of "-0.0";
    // the sign bit tells the two apart.
    return l == r && std::signbit(l) == std::signbit(r);
  }
  // What remains are strings, booleans, null and integers of one signedness, where the library's
  // own equality is exact.
  return a == b;
}

// The command frame's fields are the document's members, and the document
// holds nothing else.
void requireCommandDocument(const std::optional<support::Json>& document, const ingress_detail::CommandFrameFields& fields) {
  // The count matters as much as the names: v, eco and command fill all three places, so a further
  // key in the envelope fails here.
  require(document && document->is_object() && document->size() == 3, "a command frame is an object of three members");
  const support::Json& v = (*document)["v"];
  // The kind is checked before the value because get would convert 1.0 to 1 and let a
  // floating-point version through.
  require(v.is_number_unsigned() && v.get<std::uint64_t>() == 1, "its version is the integer 1");
  require((*document)["eco"] == fields.eco, "its eco is the one read");
  const support::Json& body = (*document)["command"];
  require(body.is_object(), "its command is an object");
  // Starts with the three required members, case, agentID and text, and grows by one for each
  // optional member found: a command that also has messageID and an empty attachments array must
  // end with a size of 5.
  std::size_t members = 3;
  require(body["case"] == "sendMessage" && body["agentID"] == fields.agentID && body["text"] == fields.text,
          "the case, agent id and text are the ones read");
  const auto optional = [&](const char* key, const std::optional<std::string>& read) {
    const auto it = body.find(key);
    // Checked in both directions: a member the reader skipped fails just like one it made up. It
    // also guarantees that `it` points at a member when `read` has a value.
    require((it != body.end()) == read.has_value(), "an optional member is read when present");
    if (read) {
      require(*it == *read, "an optional member is the one read");
      ++members;
    }
  };
  optional("messageID", fields.messageID);
  optional("agent", fields.agent);
  // CommandFrameFields has no place for attachments, so their presence is learned from the
  // document alone and still has to be counted.
  if (const auto it = body.find("attachments"); it != body.end()) {
    require(it->is_array() && it->empty(), "attachments are an empty array");
    ++members;
  }
  require(body.size() == members, "the command holds nothing else");
}

// The service the bytes name for the logs, against the document the one-pass
// reader built of them (none when they are not JSON) and the command frame's
// fields when its reader took them.
void requireServiceHint(support::ByteView input, const support::Json* document,
                        const std::optional<ingress_detail::CommandFrameFields>& fields) {
  using ingress_detail::ServiceHint;
  const ServiceHint hint = ingress_detail::decodedServiceHint(input);
  require(hint == ingress_detail::decodedServiceHint(input), "the same bytes name the same service");
  require(!hint.service.empty(), "some service is named");
  if (!document || !document->is_object()) {
    // A null document stands for text that is not JSON; arrays, numbers and other non-object
    // values get the same answer.
    require(hint == ServiceHint{"frame", std::nullopt}, "what is no JSON object is a frame of no eco");
    return;
  }
  // stringMember gives none for a missing eco and for one of another kind, so {"eco":5} must yield
  // a hint without eco.
  require(hint.eco == ingress_detail::stringMember(*document, "eco"), "the eco is the document's string eco");
  // A command frame has no room for a "kind" key, so the precedence of kind tested next cannot
  // change this answer.
  if (fields) require(hint == ServiceHint{"sendMessage", fields->eco}, "a command frame names its command");
  const std::optional<std::string> kind = ingress_detail::stringMember(*document, "kind");
  // An empty kind falls through to the command: {"kind":"","command":{"case":"x"}} must name "x".
  if (kind && !kind->empty()) {
    require(hint.service == *kind, "a kind names the service");
    return;
  }
  std::optional<std::string> named;
  if (const auto command = document->find("command"); command != document->end()) {
    // A command that is not an object gives none here, so {"command":[]} ends at "frame".
    named = ingress_detail::stringMember(*command, "case");
  }
  require(hint.service == (named && !named->empty() ? *named : "frame"), "else the command's case, else a frame");
}

}  // namespace

void frameDocument(support::ByteView input) {
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  // tryDecode turns the parser's exception into an empty optional, so a refusal can be compared
  // instead of ending the run.
  const std::optional<support::Json> general = support::tryDecode([&] { return support::parseJson(text); });
  support::Json read;
  const bool accepted = ingress_detail::readFrameDocument(text, read);
  // From here on `general` has a value exactly when `accepted` is true, which the dereference in
  // the next check depends on.
  require(accepted == general.has_value(), "both readers refuse the same texts");
  if (accepted) require(sameDocument(read, *general), "both readers build the same document");
  const std::optional<ingress_detail::CommandFrameFields> fields = ingress_detail::readCommandFrameFields(text);
  if (fields) requireCommandDocument(general, *fields);
  // The document is passed on only after acceptance, because a refused read leaves nothing
  // meaningful in `read`.
  requireServiceHint(input, accepted ? &read : nullptr, fields);
}

}  // namespace varn::connector::fuzz
