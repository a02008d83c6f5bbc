#pragma once
// The fuzz properties of the Happy bridge's decoders of outside input,
// shared by the libFuzzer targets and the corpus replay test:
//   envelope    a session message record or a replay envelope (JSON) decodes
//               or is refused, never fails otherwise; what decodes goes
//               through a ledger, whose refusals are typed;
//   translator  newline-separated documents fed as one session's payloads
//               never fail, and every id the transcript gets has its form;
//   pairing     any text parses to nothing or to a 32-byte secret, which
//               written back as groups parses to the same payload.

#include "support/bytes.h"

namespace varn::happy::fuzzing {

void checkEnvelope(support::ByteView data);
void checkTranslator(support::ByteView data);
void checkPairing(support::ByteView data);

}  // namespace varn::happy::fuzzing
