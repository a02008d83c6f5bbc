#pragma once
// Properties the libFuzzer targets of observability/automation/ check, shared
// with the test that replays their corpora (fuzz/README.md).

#include "support/bytes.h"

namespace varn::observability::fuzzing {

// "request.json": decodes or is refused with the JSON DecodeError only; a
// request read writes back to text that reads as itself and writes the same
// again, and its key makes a file name of one plain component.
void checkRequest(support::ByteView data);
// The same round trip for each document the channel writes or a driver may
// hand back: results, semantic states, UI observations, motion traces and
// audit lines.
void checkResult(support::ByteView data);
void checkState(support::ByteView data);
void checkObservation(support::ByteView data);
void checkMotionTrace(support::ByteView data);
void checkAuditLine(support::ByteView data);
// "release-preflight.json": the gate's reading never throws, and what it
// takes for the release of a run and role is one object of four strings.
void checkRelease(support::ByteView data);

}  // namespace varn::observability::fuzzing
