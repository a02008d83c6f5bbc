#pragma once
// Readers of the daemon's reply objects as plain JSON (support::Json), shared
// by the catalog decoders, thread creation and the daemon client. A key counts
// only when its value has exactly the kind asked for; anything else is no
// value. Pure functions; any thread.

#include <string>
#include <string_view>

#include "support/json_fwd.h"

namespace varn::paseo::reply {

// The value of `key` in `object` (none when `object` is no object).
const support::Json* member(const support::Json& object, std::string_view key);
const std::string* string(const support::Json& object, std::string_view key);
// A non-empty string.
const std::string* nonEmptyString(const support::Json& object, std::string_view key);
const support::Json* object(const support::Json& object, std::string_view key);
// An array every element of which is an object.
const support::Json* arrayOfObjects(const support::Json* value);
// The key is present and holds null.
bool isNull(const support::Json& object, std::string_view key);
// The key is present and holds anything but null.
bool hasNonNull(const support::Json& object, std::string_view key);
// The key is absent or holds null.
bool absentOrNull(const support::Json& object, std::string_view key);
// "requestId" is a string equal to `requestId`.
bool echoes(const support::Json& object, std::string_view requestId);

}  // namespace varn::paseo::reply
