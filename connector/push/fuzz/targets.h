#pragma once
// What the push fuzzer checks, shared by the libFuzzer target and the test
// that replays its corpus (tests/fuzz_corpus_test.cpp): the push worker's
// HTTP reply as the dispatcher reads it. A broken property
// (`support::testing::PropertyViolation`), or any exception at all, is a
// fault: the reader answers an outcome for every status and body.

#include "support/bytes.h"

namespace varn::connector::fuzz {

// The first two bytes are the HTTP status (big-endian, 0 to 65535), the rest
// is the reply body. Reading the same reply twice gives the same outcome; a
// 2xx reply is a worker result (only with one of the deliverable results,
// the body's own "result" text) or retried, never a stale capability nor a
// stale event; a stale capability comes only from a 401 whose error code is
// its reason; a stale event only from a non-2xx reply with that code; the
// result text is empty for every other outcome; and an independent reading
// of the body under the documented rules agrees with the outcome.
void workerReply(support::ByteView input);

}  // namespace varn::connector::fuzz
