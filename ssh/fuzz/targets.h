#pragma once
// What the SSH fuzzers check, shared by the libFuzzer targets and the test
// that replays their corpora (tests/fuzz_corpus_test.cpp): the credential
// document read back from a credential store, the private key inside it as
// the session hands it to libssh, the server's host key as the handshake
// presents it, and the known-hosts records read back from SQLite. A reader
// may refuse with its own typed failure; any other exception, or a broken
// property (`support::testing::PropertyViolation`), is a fault.

#include "support/bytes.h"

namespace varn::ssh::fuzz {

// The first byte chooses the reader, the rest is its input:
//   0 a credential document: a credential or a `DecodeError`; a credential
//     encodes and decodes to itself, and a key without a passphrase imports
//     or is refused like every other key
//   1 a damaged credential document: a credential of the kind byte 1 names,
//     whose secret is the input from byte 5 on behind a fixed start, written
//     and then cut or overwritten where bytes 2 to 4 say; the written text
//     decodes to the credential (a UTF-8 secret), and no error text, of the
//     damaged text's decoding or of the key's import, holds the secret
//   2 a private key file: imports (an Ed25519 key, whose public key reads as
//     an "ssh-ed25519" host key) or is refused with `keyFormatUnsupported`,
//     with the same text as every refusal
//   3 the private key file written for a seed (32 bytes), a check value (4)
//     and a comment (the rest), as `SshKeygen` writes it: it imports, with
//     or without a passphrase, to the key whose public line `SshKeygen`
//     writes; the file cut short imports or is refused like any key
void credential(support::ByteView input);

// The first byte chooses the reader, the rest is its input:
//   0 a host-key blob: an identity ("SHA256:" and 43 Base64 characters, the
//     algorithm the blob's leading string names or "unknown"), or
//     `hostKeyBlobUnavailable` for an empty one; the blob's Base64 form reads
//     to the same identity
//   1 a host key's Base64 text: the identity of the blob it decodes to, or
//     `hostKeyBlobUnavailable` when it is no Base64 or empty
//   2 a known-hosts row of four columns, each a type byte and a value of up
//     to 255 bytes: stored in "ssh_known_hosts" and read back, and read as
//     it stands: an entry or `SqliteError`; text columns read back
//     byte-exact, a real first-seen time as the same date; a NULL column is
//     `typeMismatch`
//   3 a route and a record through the store: the route's host (byte 1
//     long), its port (2 bytes), a fingerprint and an algorithm (the rest,
//     cut at the first NUL); the route's name splits back into its host and
//     port, the record trusted under it reads back the same, decides
//     `match` for its fingerprint and `changed` for another, and is gone
//     after a reset
//   4 a known-host entry's JSON: an entry or a `DecodeError`; an entry
//     encodes and decodes to itself
void hostKey(support::ByteView input);

// What a server sends before its version line (all of it, then the end of
// its sending side): `skipLinesBeforeVersion` returns with the first line
// that starts "SSH-" next, when the lines before it are at most 64 KiB and
// each at most 255 bytes and a line feed, and fails with `connectFailed`
// otherwise (no such line, or a bound passed), against an independent
// reading of the lines.
void banner(support::ByteView input);

}  // namespace varn::ssh::fuzz
