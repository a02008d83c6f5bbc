#pragma once
// A self-signed TLS identity for servers of our own that run on this machine
// (the test relays, a local relay): a certificate and its private key, PEM.
//
//   TlsIdentity identity = makeSelfSignedIdentity({"127.0.0.1", "localhost"});
//
// The certificate is ECDSA P-256, self-signed, names every entry of `names`
// as a subject alternative name (IP addresses as IP entries, the rest as DNS
// names; the first also as the subject's common name), may sign (it is its
// own authority, so a client can trust it as an anchor) and is valid from a
// day ago for a year. Clients trust it only where they are told to.
//
// Failures: an empty list fails with `CryptoError::malformedBundle` ("no
// names"); the library failing to build or encode the certificate with
// `PlatformCryptoError::underlyingFailure`. Stateless and thread-safe. The
// private key is a secret: never log it.

#include <string>
#include <vector>

namespace varn::crypto {

struct TlsIdentity {
  std::string certificatePem;
  std::string privateKeyPem;
  friend bool operator==(const TlsIdentity&, const TlsIdentity&) = default;
};

TlsIdentity makeSelfSignedIdentity(const std::vector<std::string>& names);

}  // namespace varn::crypto
