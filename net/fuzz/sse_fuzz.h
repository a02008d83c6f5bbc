#pragma once
// The event-stream parser's fuzz property, shared by the libFuzzer target and
// the corpus replay test: any bytes, fed whole or cut at a point the input
// chooses, give the same frames (or the same refusal), and never crash.

#include "support/bytes.h"

namespace varn::net::fuzzing {

void checkSse(support::ByteView data);

}  // namespace varn::net::fuzzing
