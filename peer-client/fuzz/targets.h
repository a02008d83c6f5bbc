#pragma once
// What the peer client's fuzzer checks, shared by the libFuzzer target and the
// test that replays its corpus (tests/fuzz_corpus_test.cpp): the phone's
// readings of the Mac's replies. A reading answers a value or refuses with
// its reader's own typed failure (`support::Error` of the reader's
// enumerations); any other exception, or a broken property
// (`support::testing::PropertyViolation`), is a fault.

#include "support/bytes.h"

namespace varn::peer_client::fuzz {

// The first byte chooses the reply, the rest is its bytes. Every reading is
// made twice and must come to the same value or the same refusal; a value
// written back with the peer protocol's encoder reads back as itself.
//   0 a question recovery's answer (one JSON boolean)
//   1 a fork context answering a fixed request: a value answers that request
//     and carries no failure; a failure refused is the one the reply carries
//   2 a link check's answer: a value is authorised
//   3 a "pair.status" and a "pair.confirm" receipt about a fixed claim: the
//     confirmation holds exactly when the status says paired
//   4 a catalog watch frame (a peer JSON frame around the catalog frame)
//   5 an image upload's acknowledgement
//   6 a turn diff reply to a fixed attempt
//   7 a skill catalog reply to a fixed attempt
//   8 a full history image's access reply: a ticket of the expected version
//     with a 32-byte key
void replies(support::ByteView input);

}  // namespace varn::peer_client::fuzz
