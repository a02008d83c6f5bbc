#pragma once
// How SSH access authenticates, and where that secret lives.
//
// `SshCredential`: either a password, or an OpenSSH Ed25519 private key plus
// an optional passphrase. Its JSON form is the usual one of a payload
// enumeration: {"key":{"privateKeyOpenSSH":...,"passphrase":...}} or
// {"password":{"_0":...}}. `SshCredentialBox` keeps one per reference in a
// credential store of identity/ (the keychain where the Secret Service
// exists), the JSON document as the secret. `SshKeygen` makes an Ed25519 key
// pair as an unencrypted "openssh-key-v1" private-key file and a one-line
// public key.
//
// No credential is ever logged or put into an error; `describe` names the
// kind only.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/enum_names.h"
#include "support/json_fields.h"
#include "support/json_fwd.h"

namespace varn::identity {
class CredentialStore;
}

namespace varn::ssh {

namespace credential {
struct Key {
  static constexpr std::string_view kCaseName = "key";
  std::string privateKeyOpenSSH;          // a secret
  std::optional<std::string> passphrase;  // a secret
  friend bool operator==(const Key&, const Key&) = default;
  template <class S = Key>
  static auto jsonFields() {
    return support::FieldTable{support::field("privateKeyOpenSSH", &S::privateKeyOpenSSH),
                               support::field("passphrase", &S::passphrase)};
  }
};
struct Password {
  static constexpr std::string_view kCaseName = "password";
  std::string password;  // a secret
  friend bool operator==(const Password&, const Password&) = default;
  template <class S = Password>
  static auto jsonFields() {
    return support::FieldTable{support::field("_0", &S::password)};
  }
};
}  // namespace credential

using SshCredential = std::variant<credential::Key, credential::Password>;

std::string encodeSshCredential(const SshCredential& credential);
// Throws `support::DecodeError`.
SshCredential decodeSshCredential(std::string_view json);
// "key" or "password": what a log line or an error may say of a credential.
std::string_view describe(const SshCredential& credential);

class SshCredentialBox {
 public:
  explicit SshCredentialBox(identity::CredentialStore& store) : store_(store) {}
  // Stores the credential under `ref` (the store's account name, unchanged).
  void save(const SshCredential& credential, std::string_view ref);
  // The credential of `ref`; none when the store fails, has no item, or holds
  // bytes that are no credential.
  std::optional<SshCredential> load(std::string_view ref);
  void remove(std::string_view ref);

 private:
  identity::CredentialStore& store_;
};

VARN_ENUM(SshKeygenError, invalidKeyMaterial)

struct SshKeyPair {
  std::string privateOpenSSH;  // a secret
  std::string publicOpenSSH;
};

namespace SshKeygen {
// A new Ed25519 key pair; `comment` goes unchanged into the private file and
// trimmed at the end of the public line.
SshKeyPair generateEd25519(std::string_view comment);
// The private file of a seed and public key (both 32 bytes) with the given
// check value: what `generateEd25519` writes, for its tests.
std::string privateKeyFile(std::string_view seed, std::string_view publicKey, std::uint32_t check,
                           std::string_view comment);
std::string publicKeyLine(std::string_view publicKey, std::string_view comment);
}  // namespace SshKeygen

}  // namespace varn::ssh
