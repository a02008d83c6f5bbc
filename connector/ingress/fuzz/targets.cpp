#include "connector/ingress/fuzz/targets.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "connector/ingress/control_payload.h"
#include "connector/ingress/semantic_response.h"
#include "connector/transport/relay_signal.h"
#include "support/json_fwd.h"
#include "support/tests/fuzz_property.h"
#include "support/visit.h"

namespace varn::connector::fuzz {

using support::testing::require;

void controlPayload(support::ByteView input) {
  const ControlPayload payload = classifyControlPayload(input);
  const bool peerClosed = RelaySignal::parsePeerClosed(input).has_value();
  std::visit(support::Overloaded{
                 [&](const control_payload::PeerClosed& notice) {
                   require(peerClosed, "a peer-closed notice parses as one");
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
    require(refusal->message == "semanticResponse decode failed" ||
                refusal->message == "semanticResponse body not serializable",
            "a refusal carries one of the two texts");
    return;
  }
  const auto& response = std::get<SemanticResponse>(parsed);
  require(!response.idempotencyKey.empty(), "a response has a key");
  const std::string_view text(reinterpret_cast<const char*>(response.body.data()), response.body.size());
  const support::Json body = support::parseJson(text);
  require(body.is_object() || body.is_array(), "the body is an object or an array");
  require(support::writeJson(body) == text, "the body is written with sorted keys");
}

}  // namespace varn::connector::fuzz
