#pragma once
// Declares a domain type's JSON hooks (see support/json_codec.h) in its header,
// so that its codec is instantiated once, in its own .cpp file, with
// VARN_DEFINE_FIELDS_JSON or VARN_DEFINE_VARIANT_JSON (domain/json_hooks_impl.h).

#include "support/json_fwd.h"

#define VARN_DECLARE_JSON(Type)                                                      \
  ::varn::support::Json varnToJson(const Type& value, const ::varn::support::JsonOptions& options); \
  void varnFromJson(const ::varn::support::Json& json, Type& value, const ::varn::support::JsonOptions& options);
