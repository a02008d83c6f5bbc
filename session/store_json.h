#pragma once
// JSON of the documents the thread store keeps (private to session/'s .cpp
// files: it includes the JSON library).
//
// Documents are compact JSON keyed by field name, without absent optional
// fields, times as seconds since 2001-01-01, bytes as Base64: the store's
// single encoder and decoder.

#include <string>
#include <string_view>

#include "support/json_codec.h"

namespace varn::session::store_json {

template <class T>
std::string encode(const T& value) {
  return support::encodeJsonText(value, support::JsonOptions{support::DateForm::secondsSince2001});
}

// Throws support::DecodeError for text that is not the document.
template <class T>
T decode(std::string_view text) {
  return support::decodeJsonText<T>(text, support::JsonOptions{support::DateForm::secondsSince2001});
}

}  // namespace varn::session::store_json
