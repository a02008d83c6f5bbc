#pragma once
// The Paseo wire's readers of daemon input behind four entry points, for the
// fuzzers and the corpus replays. Each input must be read or refused (no
// value); a crash or an exception is a fault. Where two readings must agree
// (a raw value and the raw value of its plain form; equal values and their
// hashes), they are compared.

#include "support/bytes.h"

namespace varn::paseo::fuzzing {

// The raw JSON reader; throws std::logic_error for a fault it can see.
void readRawJson(support::ByteView input);
// The envelope and inbound session parser (with the frame labels the bridge
// derives from a session); throws std::logic_error for a fault it can see.
void readInboundSession(support::ByteView input);
// The decoders of plain-JSON replies (provider snapshot, providers, models,
// thinking options, service tiers, composer configuration) and the replay
// tool's stored envelope, all on the same JSON text; throws
// std::logic_error for a fault it can see.
void readCatalogReply(support::ByteView input);
// The relay's connection offer and sealed frames (opened with a fixed key;
// a frame sealed under that key must open to its plaintext); throws
// std::logic_error for a fault it can see.
void readRelayFrame(support::ByteView input);

}  // namespace varn::paseo::fuzzing
