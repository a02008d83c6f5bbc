/*
 * Converts both change types to and from JSON by handing their inner variant to the shared variant
 * helpers, so no case is named here.
 */
#include "domain/tolm_change.h"

#include "support/json_hooks_impl.h"

namespace varn::domain {

support::Json varnToJson(const DirectoryChange& value, const support::JsonOptions& options) {
  return support::json::encodeVariant(value.value, options);
}

// Decodes straight into the wrapped variant, so `value` must already exist and its former case is
// not kept after a successful read.
void varnFromJson(const support::Json& json, DirectoryChange& value, const support::JsonOptions& options) {
  support::json::decodeVariant(json, value.value, options);
}

// A `directoryChanged` payload is itself a DirectoryChange, so one variant's JSON nests inside the
// other's.
support::Json varnToJson(const TolmChange& value, const support::JsonOptions& options) {
  return support::json::encodeVariant(value.value, options);
}

void varnFromJson(const support::Json& json, TolmChange& value, const support::JsonOptions& options) {
  support::json::decodeVariant(json, value.value, options);
}

// Equality and hashing, compiled here once for every file that compares these
// records.

VARN_DOMAIN_DEFINE_RECORD(DirectoryChange)
DirectoryChange::DirectoryChange(Value value) : value(std::move(value)) {}
VARN_DOMAIN_DEFINE_VALUE_EQUALS(DirectoryChange)
VARN_DOMAIN_DEFINE_RECORD(TolmChange)
VARN_DOMAIN_DEFINE_VALUE_EQUALS(TolmChange)

}  // namespace varn::domain
