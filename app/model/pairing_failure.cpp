#include "app/model/pairing_failure.h"

#include <string_view>

namespace varn::app {

PairingFailureSentence pairingFailureSentence(const std::optional<std::string>& failureCode) {
  if (!failureCode) return {"companion.pairing.no_code", {}};
  const std::string_view code = *failureCode;
  // The control service answered with a server error: it is there, but not serving.
  const bool serverError = code.starts_with("control.http.5");
  if (code.starts_with("network.") || serverError) return {"companion.pairing.unavailable.service", {}};
  // The keyring's cases, each with what to do (identity/identity_error.h).
  if (code == "keychain.-25291") return {"companion.pairing.unavailable.keyring_missing", {}};
  if (code == "keychain.-25293") return {"companion.pairing.unavailable.keyring_refused", {}};
  if (code == "keychain.-25307") return {"companion.pairing.unavailable.keyring_declined", {}};
  if (code == "keychain.-25308") return {"companion.pairing.unavailable.keychain", {}};
  if (code == "keychain.-26290") return {"companion.pairing.unavailable.keyring_silent", {}};
  if (code == "endpointAlreadyListening") return {"companion.pairing.unavailable.in_use", {}};
  // No identity, one that does not decode, or one the service does not take.
  if (code == "identityNotRegistered" || code == "invalidConfiguration" || code == "invalidConfigurationData" ||
      code.starts_with("control.")) {
    return {"companion.pairing.unavailable.identity", {}};
  }
  return {"companion.pairing.unavailable.other", {*failureCode}};
}

}  // namespace varn::app
