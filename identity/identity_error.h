#pragma once
// Failures of the credential stores and the sync key store.
//
// Keychain failures carry the keychain's status code, a signed 32-bit number
// named after the platform keychain's codes so that callers everywhere compare
// the same values. Over the Secret Service the statuses are:
//
//   0        success
//   -25300   item not found (never a failure: absence)
//   -25299   duplicate item (an add found the item already there)
//   -25291   no Secret Service on the session bus
//   -25293   the Secret Service answered the call with a refusal (an
//            error of its own, such as access denied)
//   -25307   there is no keyring, and making one was turned down
//   -25308   the keyring is locked and was not unlocked
//   -26290   the Secret Service did not answer in time (a code of ours:
//            the platform keychain has no such case)
//   -26275   a reply of the wrong shape
//   -26276   any other failure of the Secret Service
//   -50      a service or account that the Secret Service cannot carry
//            (invalid UTF-8 or a NUL character)
//
// Detail texts hold the status only, never a secret.

#include <cstdint>
#include <string>

#include "support/enum_names.h"
#include "support/error.h"

namespace varn::identity {

namespace keychain_status {
inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t duplicateItem = -25299;
inline constexpr std::int32_t notAvailable = -25291;
inline constexpr std::int32_t refused = -25293;
inline constexpr std::int32_t noDefaultKeychain = -25307;
inline constexpr std::int32_t interactionNotAllowed = -25308;
inline constexpr std::int32_t decode = -26275;
inline constexpr std::int32_t internal = -26276;
inline constexpr std::int32_t notAnswering = -26290;
inline constexpr std::int32_t param = -50;
}  // namespace keychain_status

// The keychain credential store's error: one case carrying the status, thrown
// as `StatusError<IdentityError>`. Two are the same failure when their
// statuses are equal.
VARN_ENUM(IdentityError, keychain)

// A `support::Error` whose case carries a status code. Catch it as
// `support::Error` to branch on the code, or as `StatusError<E>` to read the status.
template <support::NamedEnum E>
class StatusError : public support::Error {
 public:
  StatusError(E code, std::int32_t status) : support::Error(code, "status " + std::to_string(status)), status_(status) {}
  std::int32_t status() const noexcept { return status_; }

 private:
  std::int32_t status_;
};

[[noreturn]] inline void raiseKeychain(std::int32_t status) {
  throw StatusError<IdentityError>(IdentityError::keychain, status);
}

}  // namespace varn::identity
