/*
 * Reduces a decrypted plaintext to its idempotency key and re-serialized body, or to a refusal
 * that tells an answer that cannot be decoded from one whose body cannot be written.
 */
#include "connector/ingress/semantic_response.h"
#include "support/json_library.h"

#include "connector/ingress/ingress_internal.h"
#include "support/json_fwd.h"

namespace varn::connector {

using namespace ingress_detail;

std::variant<SemanticResponse, SemanticResponseRefusal> parseSemanticResponse(support::ByteView plaintext) {
  const SemanticResponseRefusal undecodable{"semanticResponse decode failed"};
  const SemanticResponseRefusal unwritable{"semanticResponse body not serializable"};
  const std::optional<support::Json> object = parseObject(plaintext);
  if (!object || stringMember(*object, "kind") != "semanticResponse") return undecodable;
  std::optional<std::string> key = stringMember(*object, "idempotencyKey");
  if (!key || key->empty()) return undecodable;
  const support::Json* body = nullptr;
  // The first member present wins, even when it is unusable: {"result":"text","state":{}} stops at
  // "result" and is refused as unwritable, without a look at "state". The pointer reaches into
  // object, which has to outlive it.
  for (const char* member : {"result", "state", "failure"}) {
    auto it = object->find(member);
    if (it != object->end()) {
      body = &*it;
      break;
    }
  }
  if (!body) return undecodable;
  if (!body->is_object() && !body->is_array()) return unwritable;
  std::string text;
  try {
    text = support::writeJson(*body);
  } catch (...) {
    return unwritable;
  }
  return SemanticResponse{std::move(*key), support::Bytes(text.begin(), text.end())};
}

}  // namespace varn::connector
