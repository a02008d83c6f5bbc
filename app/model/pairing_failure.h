#pragma once
// Why pairing cannot start, as the pairing pane and the control socket say
// it: the catalogue key of the sentence for the code of the listener's last
// failure, with its arguments.

#include <optional>
#include <string>
#include <vector>

namespace varn::app {

struct PairingFailureSentence {
  std::string key;
  std::vector<std::string> arguments;
  friend bool operator==(const PairingFailureSentence&, const PairingFailureSentence&) = default;
};

// The pairing service cannot be reached (a network failure or a server error
// of the control service); the keyring: no keyring service, a keyring service
// that refused, no keyring (making one was turned down), a locked keyring, a
// keyring that did not answer;
// another companion holds the endpoint; no identity the service accepts; any
// other code is named in a sentence of its own. "No code" without a known
// failure.
PairingFailureSentence pairingFailureSentence(const std::optional<std::string>& failureCode);

}  // namespace varn::app
