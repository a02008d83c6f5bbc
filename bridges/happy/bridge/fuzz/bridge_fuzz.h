#pragma once
// The fuzz properties of the Happy bridge's decoders of outside input,
// shared by the libFuzzer targets and the corpus replay test:
//   envelope    a session message record or a replay envelope (JSON) decodes
//               or is refused, never fails otherwise; what decodes goes
//               through a ledger, whose refusals are typed. A first byte
//               kSocketEvent .. kAttachmentRef (never the start of a JSON
//               text) gives the rest to one of the seven below instead;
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
//   rpc answer  the socket's answer to an RPC opens to the reply's bytes, or
//               is refused with rpcFailed exactly when it is not ok or its
//               result is not base64 text, or with the primitive's error;
//               a reply opened sealed again opens the same;
//   rpc reply   any plaintext, sealed into an answer, opens to itself under
//               either kind of key; as a session RPC's reply it is nothing,
//               JSON, or refused: rpcFailed for an "error" member, the
//               parser's error for text that is not JSON;
//   attachment ref  a file part's reference names its session or nothing: a
//               session that is not empty, holds no ".." and is the text
//               between "sessions/" and the first "/attachments/", with a
//               name after it; a session without "/" reads back from a
//               reference made of it;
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
inline constexpr std::uint8_t kRPCAnswer = 0x05;
inline constexpr std::uint8_t kRPCReply = 0x06;
inline constexpr std::uint8_t kAttachmentRef = 0x07;

void checkEnvelope(support::ByteView data);
void checkSocketEvent(support::ByteView data);
void checkSessionFacts(support::ByteView data);
void checkSpawnAnswer(support::ByteView data);
void checkBashAnswer(support::ByteView data);
void checkRPCAnswer(support::ByteView data);
void checkRPCReply(support::ByteView data);
void checkAttachmentRef(support::ByteView data);
void checkTranslator(support::ByteView data);
void checkPairing(support::ByteView data);

}  // namespace varn::happy::fuzzing
