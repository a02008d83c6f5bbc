#pragma once
// The heartbeat's ping test as a fuzz property, shared by the libFuzzer
// target and the corpus replay test: any payload bytes, read twice, give the
// same answer; a payload taken for a ping is a JSON object whose "type" is
// the text "ping" (and every such object is taken for one), as a separate
// parse of the same bytes shows; nothing throws.

#include "support/bytes.h"

namespace varn::net::fuzzing {

void checkHeartbeatPing(support::ByteView data);

}  // namespace varn::net::fuzzing
