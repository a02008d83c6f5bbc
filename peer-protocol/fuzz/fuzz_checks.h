#pragma once
// What every input of the peer protocol's decoders must come to: a value that
// keeps its own rules, or a refusal with the decoder's typed failure. Each
// check throws std::logic_error for anything else (another exception, a value
// that breaks its rules); the libFuzzer targets abort on it and the corpus
// test fails on it.

#include "support/bytes.h"

namespace varn::peer_protocol::fuzz {

// The peer JSON frame's decoder (and a round trip of what it decodes).
void checkJsonFrame(support::ByteView input);
// Pairing: the first byte picks the QR text reader, the credential
// verifier, or the challenge's JSON and claim signature; the rest is the text.
void checkPairing(support::ByteView input);
// Attachments: timeline reference texts, and upload and download requests.
void checkAttachment(support::ByteView input);
// History images: the binary and JSON reply readers, and signed objects.
void checkHistoryImage(support::ByteView input);
// The receiving gate: the first byte picks the exchange; the rest is a body.
void checkPeerRequest(support::ByteView input);

}  // namespace varn::peer_protocol::fuzz
