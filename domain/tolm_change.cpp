#include "domain/tolm_change.h"

#include "domain/json_hooks_impl.h"

namespace varn::domain {

support::Json varnToJson(const DirectoryChange& value, const support::JsonOptions& options) {
  return support::json::encodeVariant(value.value, options);
}

void varnFromJson(const support::Json& json, DirectoryChange& value, const support::JsonOptions& options) {
  support::json::decodeVariant(json, value.value, options);
}

support::Json varnToJson(const TolmChange& value, const support::JsonOptions& options) {
  return support::json::encodeVariant(value.value, options);
}

void varnFromJson(const support::Json& json, TolmChange& value, const support::JsonOptions& options) {
  support::json::decodeVariant(json, value.value, options);
}

}  // namespace varn::domain
