#include "domain/history_page.h"

#include "support/json_codec.h"

namespace varn::domain {

support::Json varnToJson(const HistoryPage& value, const support::JsonOptions& options) {
  return support::encodeFields(value, options);
}

void varnFromJson(const support::Json& json, HistoryPage& value, const support::JsonOptions& options) {
  support::decodeFields(json, value, options);
}

}  // namespace varn::domain
