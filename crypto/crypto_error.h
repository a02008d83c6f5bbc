#pragma once
// Failures of the cryptographic primitives.
//
// `CryptoError` is the error of the primitives' own checks, thrown as
// `varn::support::Error`:
// | case             | what failed                                            |
// | malformedBundle  | input of the wrong size or shape, or a library call    |
// |                  | that said it failed; the detail is a fixed text naming |
// |                  | which ("secretbox too short", "invalid box             |
// |                  | dimensions", ...): equal code and detail, same failure |
// | openFailed       | the tag of an authenticated decryption did not check   |
// |                  | out (wrong key or nonce, changed bytes); no detail     |
//
// `PlatformCryptoError` is the error of the platform's engines themselves
// (AES-GCM, X25519, digests), which callers pass on unchanged:
//   - incorrectKeySize: a key of the wrong size (an AES key that is not 16, 24
//     or 32 bytes, an X25519 key that is not 32).
//   - authenticationFailure: a tag that did not verify.
//   - underlyingFailure: the library could not run the operation at all (for
//     example it could not allocate); the detail names the call.
//   - incorrectParameterSize: an input of the wrong size for the operation (a
//     combined AES-GCM box shorter than its nonce and tag).
//   - keyAgreementFailure: an X25519 agreement that gave the all-zero shared
//     secret, which a low-order public key forces; such a secret is public
//     knowledge and is never used.
//
// Detail texts never hold key, nonce or message bytes.

#include "support/enum_names.h"
#include "support/error.h"

namespace varn::crypto {

VARN_ENUM(CryptoError, malformedBundle, openFailed)

VARN_ENUM(PlatformCryptoError, incorrectKeySize, authenticationFailure, underlyingFailure, incorrectParameterSize,
          keyAgreementFailure)

}  // namespace varn::crypto
