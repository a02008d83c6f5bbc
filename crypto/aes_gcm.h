#pragma once
// AES-GCM data-key envelopes, the form in which the Happy service's `dataKey`
// sessions carry their messages (layout in crypto/FORMATS.md):
//
//   version byte 0 | 12-byte random nonce | ciphertext (as long as the plaintext) | 16-byte tag
//
// 29 bytes longer than the plaintext. Optional additional authenticated
// data goes into the tag only; it is not stored.
//
// Two pairs of operations share the format and differ in their checks:
//   - without additional data the key may be 16, 24 or 32 bytes (AES-128, -192
//     or -256, chosen by its length); any other length fails with
//     `PlatformCryptoError::incorrectKeySize`. The open refuses envelopes under
//     30 bytes, so the envelope of an empty plaintext never opens this way;
//     therefore the seal refuses an empty plaintext instead of producing an
//     envelope that neither this open nor the service's peers accept.
//   - with additional data the key must be exactly 32 bytes (malformedBundle
//     "invalid AES-256 key", checked before anything else); an empty plaintext
//     is sealed and opened normally (a 29-byte envelope).
//
// The combined form (`aesGCMSealCombined`, `aesGCMOpenCombined`) is plain
// AES-GCM as platforms hand it out, without a version byte:
//
//   12-byte random nonce | ciphertext (as long as the plaintext) | 16-byte tag
//
// 28 bytes longer than the plaintext; the key may be 16, 24 or 32 bytes, an
// empty plaintext is fine, and additional data is bound into the tag. The
// relay's sealed payloads use it.
//
// A tag that does not verify (altered byte, other key, other additional data)
// fails with `PlatformCryptoError::authenticationFailure`, not with
// `CryptoError::openFailed`. Malformed envelopes fail with malformedBundle
// ("dataKey envelope"). Thread-safe; each thread keeps the key schedules of
// the last 32 keys it sealed with and of the last 32 it opened with (wiped
// when replaced or when the thread ends), so that taking turns among a few
// keys costs no new key schedule per call.

#include <cstddef>
#include <cstdint>
#include <span>

#include "support/bytes.h"

namespace varn::crypto {

using support::Bytes;
using support::ByteView;

// The version byte that opens every data-key envelope.
inline constexpr std::uint8_t dataKeyVersionBytes = 0;
inline constexpr std::size_t kAesGcmNonceBytes = 12;
inline constexpr std::size_t kAesGcmTagBytes = 16;
inline constexpr std::size_t kAesGcmKeyBytes = 32;
// Version byte, nonce and tag: the size of the envelope of an empty plaintext.
inline constexpr std::size_t kDataKeyEnvelopeOverhead = 1 + kAesGcmNonceBytes + kAesGcmTagBytes;
// Nonce and tag: what the combined form adds to a plaintext.
inline constexpr std::size_t kAesGcmCombinedOverhead = kAesGcmNonceBytes + kAesGcmTagBytes;

// Fails with malformedBundle ("empty plaintext") for an empty plaintext, with
// incorrectKeySize for a key that is not 16, 24 or 32 bytes.
Bytes aesGCMSeal(ByteView plaintext, ByteView key);
// Fails with malformedBundle ("invalid AES-256 key") unless the key is 32 bytes.
Bytes aesGCMSeal(ByteView plaintext, ByteView key, ByteView authenticating);

// The same, written into `out`, which must hold exactly plaintext + 29 bytes
// (incorrectParameterSize "envelope buffer" otherwise, after the checks
// above): for callers that keep a buffer from call to call and want no
// allocation. `out` must not overlap `plaintext`.
void aesGCMSealInto(ByteView plaintext, ByteView key, std::span<std::uint8_t> out);
void aesGCMSealInto(ByteView plaintext, ByteView key, ByteView authenticating, std::span<std::uint8_t> out);

// Fails with malformedBundle ("dataKey envelope") under 30 bytes or with a
// first byte other than 0; then incorrectKeySize or authenticationFailure.
Bytes aesGCMOpen(ByteView envelope, ByteView key);
// Fails with malformedBundle ("invalid AES-256 key") unless the key is 32
// bytes, then ("dataKey envelope") under 29 bytes or with a first byte other
// than 0, then authenticationFailure.
Bytes aesGCMOpen(ByteView envelope, ByteView key, ByteView authenticating);

// The same, the plaintext written into `out`, which must hold exactly the
// envelope's size less 29 bytes (incorrectParameterSize "plaintext buffer"
// otherwise, after the checks above). When the tag does not verify, `out` is
// wiped before authenticationFailure is thrown. `out` must not overlap
// `envelope`.
void aesGCMOpenInto(ByteView envelope, ByteView key, std::span<std::uint8_t> out);
void aesGCMOpenInto(ByteView envelope, ByteView key, ByteView authenticating, std::span<std::uint8_t> out);

// nonce | ciphertext | tag under a fresh random nonce. Fails with
// incorrectKeySize for a key that is not 16, 24 or 32 bytes.
Bytes aesGCMSealCombined(ByteView plaintext, ByteView key, ByteView authenticating);
// The same under the caller's 12-byte nonce, for known-answer tests and
// benchmarks: a nonce must never be used twice under one key. Fails as above,
// and with incorrectParameterSize for a nonce that is not 12 bytes.
Bytes aesGCMSealCombined(ByteView plaintext, ByteView key, ByteView authenticating, ByteView nonce);

// The same, written into `out`, which must hold exactly plaintext + 28 bytes
// (incorrectParameterSize otherwise): for callers that frame the box inside a
// larger buffer and want one allocation. `out` must not overlap `plaintext`.
void aesGCMSealCombinedInto(ByteView plaintext, ByteView key, ByteView authenticating, std::span<std::uint8_t> out);
// The same under the caller's 12-byte nonce (one never used before under this
// key), checked as `aesGCMSealCombined` with a nonce checks it, then the size
// of `out`.
void aesGCMSealCombinedInto(ByteView plaintext, ByteView key, ByteView authenticating, ByteView nonce,
                            std::span<std::uint8_t> out);

// The plaintext of a combined box. Fails with incorrectKeySize, then with
// incorrectParameterSize for a box under 28 bytes, then with
// authenticationFailure. Nothing unauthenticated is returned.
Bytes aesGCMOpenCombined(ByteView sealed, ByteView key, ByteView authenticating);
// The same into `out`, which must hold exactly the box's size less 28 bytes
// (incorrectParameterSize "plaintext buffer" otherwise, after the checks
// above); wiped when the tag does not verify. `out` must not overlap `sealed`.
void aesGCMOpenCombinedInto(ByteView sealed, ByteView key, ByteView authenticating, std::span<std::uint8_t> out);

}  // namespace varn::crypto
