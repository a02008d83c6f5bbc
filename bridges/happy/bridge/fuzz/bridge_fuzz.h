#pragma once
// The fuzz properties of the Happy bridge's decoders of outside input,
// shared by the libFuzzer targets and the corpus replay test:
//   envelope    a session message record or a replay envelope (JSON) decodes
//               or is refused, never fails otherwise; what decodes goes
//               through a ledger, whose refusals are typed. A first byte
//               kSocketEvent .. kBashAnswer (never the start of a JSON text)
//               gives the rest to one of the four below instead;
//   socket event  "<name>\n<payload JSON>": read as an update or activity,
//               or not at all; the fields read are the payload's, a sequence
//               number's identity is the payload's canonical JSON, and the
//               payload written and read again is the same event;
//   session facts "<agent state version>\n<JSON>": the title, directory and
//               project of the JSON as metadata, the permissions and
//               permission facts of it as agent state; every request is a
//               fact or an issue, every open fact has its permission;
//   spawn answer, bash answer  a machine RPC answer gives a value or its own
//               typed refusal, and the same from its own sorted JSON;
//   translator  newline-separated documents fed as one session's payloads
//               never fail, and every id the transcript gets has its form;
//   pairing     any text parses to nothing or to a 32-byte secret, which
//               written back as groups parses to the same payload.

#include <cstdint>

#include "support/bytes.h"

namespace varn::happy::fuzzing {

inline constexpr std::uint8_t kSocketEvent = 0x01;
inline constexpr std::uint8_t kSessionFacts = 0x02;
inline constexpr std::uint8_t kSpawnAnswer = 0x03;
inline constexpr std::uint8_t kBashAnswer = 0x04;

void checkEnvelope(support::ByteView data);
void checkSocketEvent(support::ByteView data);
void checkSessionFacts(support::ByteView data);
void checkSpawnAnswer(support::ByteView data);
void checkBashAnswer(support::ByteView data);
void checkTranslator(support::ByteView data);
void checkPairing(support::ByteView data);

}  // namespace varn::happy::fuzzing
