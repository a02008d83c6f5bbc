/*
 * Builds a P-256 key and an X.509 certificate signed with that same key, then returns both as PEM
 * text. The OpenSSL objects are held by owning pointers, so a raise part way through still frees
 * them. Every field and extension has to be set before the signing step, because the signature
 * covers them.
 */
#include "crypto/tls_identity.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "crypto/crypto_error.h"
#include "crypto/random_bytes.h"

namespace varn::crypto {

namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

[[noreturn]] void identityFailed(const char* what) { support::raise(PlatformCryptoError::underlyingFailure, what); }

std::string bioText(BIO* bio) {
  char* data = nullptr;
  // The data stays owned by the BIO and has no terminating zero, so it is copied by its length.
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

void addExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are both `cert`, as fits a self-signed certificate.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  // `X509_add_ext` stores a copy, so `ext` still frees its own object.
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) identityFailed("certificate extension");
}

bool isIpAddress(const std::string& name) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

}  // namespace

TlsIdentity makeSelfSignedIdentity(const std::vector<std::string>& names) {
  if (names.empty()) support::raise(CryptoError::malformedBundle, "no names");
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  CertPtr cert(X509_new());
  if (!key || !cert) identityFailed("key generation");
  // X.509 versions count from zero: 2 means v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  const support::Bytes serialBytes = randomBytes(sizeof(std::uint32_t));
  std::uint32_t serial = 0;
  std::memcpy(&serial, serialBytes.data(), sizeof serial);
  // The mask clears the top bit, so the serial stays within 0 to 0x7FFFFFFF and is never negative,
  // even where `long` has 32 bits.
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), static_cast<long>(serial & 0x7FFFFFFF));
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(names[0].c_str()),
                             -1, -1, 0);
  // Issuer equal to subject marks the certificate as self-issued; the name is copied, so the
  // subject entry must be added before this.
  X509_set_issuer_name(cert.get(), subject);
  std::string altNames;
  for (const auto& name : names) {
    if (!altNames.empty()) altNames += ",";
    altNames += (isIpAddress(name) ? "IP:" : "DNS:") + name;
  }
  addExtension(cert.get(), NID_subject_alt_name, altNames);
  addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  addExtension(cert.get(), NID_ext_key_usage, "serverAuth");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) identityFailed("signing");

  TlsIdentity identity;
  BioPtr certBio(BIO_new(BIO_s_mem()));
  BioPtr keyBio(BIO_new(BIO_s_mem()));
  if (!certBio || !keyBio || PEM_write_bio_X509(certBio.get(), cert.get()) != 1 ||
      PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    identityFailed("PEM encoding");
  }
  identity.certificatePem = bioText(certBio.get());
  identity.privateKeyPem = bioText(keyBio.get());
  return identity;
}

}  // namespace varn::crypto
