#pragma once
// The JSON document of a decrypted data frame, read in one pass.
//
// A device frame is parsed once on its way in, for its kind, its admission key
// and the typed decode that reads it in place. This reader builds the same
// document that support::parseJson builds (the same values and number kinds,
// the same inputs refused, nesting above 512 levels among them), without the
// general parser's token buffers and its separate depth scan: no value when
// the text is not JSON.

#include <string_view>

#include "support/json_fwd.h"

namespace varn::connector::ingress_detail {

// Reads `text` into `out` (any previous value is replaced); false when the
// text is not one JSON value, in which case `out` holds no meaningful value.
bool readFrameDocument(std::string_view text, support::Json& out);

}  // namespace varn::connector::ingress_detail
