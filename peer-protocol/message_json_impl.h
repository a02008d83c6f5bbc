#pragma once
// Definitions behind peer-protocol/message_json.h; for .cpp files only.

#include "peer-protocol/message_json.h"
#include "support/json_hooks_impl.h"

namespace varn::peer_protocol {

inline support::JsonWriteStyle messageStyle(Slashes slashes) {
  return support::JsonWriteStyle{.pretty = false, .escapeSlashes = slashes == Slashes::escaped};
}

template <class T>
std::string encodeMessage(const T& record, Slashes slashes) {
  return support::writeJson(support::encodeJson(record), messageStyle(slashes));
}

template <class T>
T decodeMessage(std::string_view body) {
  return support::decodeJson<T>(support::parseJson(body));
}

}  // namespace varn::peer_protocol

// The JSON hooks of a record with a field table, and its message codec.
#define VARN_DEFINE_PEER_MESSAGE(Type)                                           \
  VARN_DEFINE_FIELDS_JSON(Type)                                                  \
  template std::string encodeMessage<Type>(const Type& record, Slashes slashes); \
  template Type decodeMessage<Type>(std::string_view body);

// The message codec of a type whose hooks are written by hand.
#define VARN_DEFINE_PEER_MESSAGE_CODEC(Type)                                     \
  template std::string encodeMessage<Type>(const Type& record, Slashes slashes); \
  template Type decodeMessage<Type>(std::string_view body);
