#pragma once
// The JSON hooks of `Indirect<T>` (domain/indirect.h): the held value's own
// form. Includes the JSON library: include it only from the .cpp that owns
// the codec of a record holding an Indirect.

#include <memory>
#include <utility>

#include "domain/indirect.h"
#include "support/json_codec.h"

namespace varn::domain {

template <class T>
support::Json varnToJson(const Indirect<T>& value, const support::JsonOptions& options) {
  return support::encodeJson(*value, options);
}

template <class T>
void varnFromJson(const support::Json& json, Indirect<T>& value, const support::JsonOptions& options) {
  // Decoded into a fresh value, so a failure leaves the held one as it was.
  T decoded{};
  support::decodeJsonInto(json, decoded, options);
  if (T* held = value.get()) {
    *held = std::move(decoded);
  } else {
    value = Indirect<T>(std::move(decoded));
  }
}

}  // namespace varn::domain
