#pragma once
// Defines the JSON hooks declared with VARN_DECLARE_JSON. Includes the JSON
// library: for .cpp files only.

#include "support/json_codec.h"

// A record with a field table (`jsonFields()`).
#define VARN_DEFINE_FIELDS_JSON(Type)                                                       \
  ::varn::support::Json varnToJson(const Type& value, const ::varn::support::JsonOptions& options) { \
    return ::varn::support::encodeFields(value, options);                                   \
  }                                                                                         \
  void varnFromJson(const ::varn::support::Json& json, Type& value,                         \
                    const ::varn::support::JsonOptions& options) {                          \
    ::varn::support::decodeFields(json, value, options);                                    \
  }

// A payload enumeration (`std::variant` of case structs).
#define VARN_DEFINE_VARIANT_JSON(Type)                                                      \
  ::varn::support::Json varnToJson(const Type& value, const ::varn::support::JsonOptions& options) { \
    return ::varn::support::json::encodeVariant(value, options);                            \
  }                                                                                         \
  void varnFromJson(const ::varn::support::Json& json, Type& value,                         \
                    const ::varn::support::JsonOptions& options) {                          \
    ::varn::support::json::decodeVariant(json, value, options);                             \
  }
