#include "ssh/ssh_credential.h"

#include <sodium.h>

#include "identity/credential_store.h"
#include "support/base64.h"
#include "support/json_codec.h"
#include "support/text.h"
#include "support/visit.h"

namespace varn::ssh {

namespace {

void appendUint32(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value >> 24));
  out.push_back(static_cast<char>(value >> 16));
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value));
}

void appendString(std::string& out, std::string_view bytes) {
  appendUint32(out, static_cast<std::uint32_t>(bytes.size()));
  out.append(bytes);
}

std::string publicBlob(std::string_view publicKey) {
  std::string blob;
  appendString(blob, "ssh-ed25519");
  appendString(blob, publicKey);
  return blob;
}

}  // namespace

std::string encodeSshCredential(const SshCredential& credential) { return support::encodeJsonText(credential); }

SshCredential decodeSshCredential(std::string_view json) { return support::decodeJsonText<SshCredential>(json); }

std::string_view describe(const SshCredential& credential) {
  return std::holds_alternative<credential::Key>(credential) ? "key" : "password";
}

void SshCredentialBox::save(const SshCredential& credential, std::string_view ref) {
  const std::string json = encodeSshCredential(credential);
  store_.save(ref, support::asBytes(json));
}

std::optional<SshCredential> SshCredentialBox::load(std::string_view ref) {
  std::optional<support::Bytes> bytes;
  try {
    bytes = store_.load(ref);
  } catch (const std::exception&) {
    return std::nullopt;  // an unreadable store is the absence of a credential
  }
  if (!bytes) return std::nullopt;
  const std::string json(bytes->begin(), bytes->end());
  return support::tryDecode([&] { return decodeSshCredential(json); });
}

void SshCredentialBox::remove(std::string_view ref) { store_.remove(ref); }

std::string SshKeygen::privateKeyFile(std::string_view seed, std::string_view publicKey, std::uint32_t check,
                                      std::string_view comment) {
  std::string section;
  appendUint32(section, check);
  appendUint32(section, check);
  appendString(section, "ssh-ed25519");
  appendString(section, publicKey);
  appendString(section, std::string(seed) + std::string(publicKey));
  appendString(section, comment);
  for (char pad = 1; section.size() % 8 != 0; ++pad) section.push_back(pad);

  std::string container("openssh-key-v1", 14);
  container.push_back('\0');
  appendString(container, "none");
  appendString(container, "none");
  appendString(container, "");
  appendUint32(container, 1);
  appendString(container, publicBlob(publicKey));
  appendString(container, section);

  const std::string base64 = support::base64Encode(container);
  std::string armoured = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (std::size_t at = 0; at < base64.size(); at += 70) armoured += base64.substr(at, 70) + "\n";
  armoured += "-----END OPENSSH PRIVATE KEY-----\n";
  return armoured;
}

std::string SshKeygen::publicKeyLine(std::string_view publicKey, std::string_view comment) {
  std::string line = "ssh-ed25519 " + support::base64Encode(publicBlob(publicKey));
  const std::string_view trimmed = support::trimWhitespaceAndNewlines(comment);
  if (!trimmed.empty()) line += " " + std::string(trimmed);
  return line;
}

SshKeyPair SshKeygen::generateEd25519(std::string_view comment) {
  if (sodium_init() < 0) support::raise(SshKeygenError::invalidKeyMaterial, "libsodium unavailable");
  unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
  unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(publicKey, secretKey);
  static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_SECRETKEYBYTES == 64);
  const std::string seed(reinterpret_cast<const char*>(secretKey), 32);
  const std::string pub(reinterpret_cast<const char*>(publicKey), 32);
  sodium_memzero(secretKey, sizeof secretKey);
  const std::uint32_t check = randombytes_random();
  SshKeyPair pair{privateKeyFile(seed, pub, check, comment), publicKeyLine(pub, comment)};
  return pair;
}

}  // namespace varn::ssh
