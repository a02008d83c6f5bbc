#include "relay/relay_timeline_bootstrap.h"
#include "support/json_library.h"

#include "support/json_codec.h"

namespace varn::relay::detail {

bool isPermissionFrameVersionOne(support::ByteView bytes) {
  try {
    const support::Json document = support::parseJson(support::toString(bytes));
    if (!document.is_object()) return false;
    const auto v = document.find("v");
    if (v == document.end() || !(v->is_number_integer() || v->is_number_float())) return false;
    // An integral float ("1.0") reads as the integer, as everywhere in our JSON.
    return support::json::expectInt64(*v) == 1;
  } catch (const support::DecodeError&) {
    return false;
  }
}

}  // namespace varn::relay::detail
