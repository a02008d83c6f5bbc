/*
 * Checks a self-signed identity by parsing its PEM certificate back with OpenSSL and asking the
 * library about host names and signature, and checks that an empty name list is refused.
 */
#include "crypto/tls_identity.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <gtest/gtest.h>

#include "crypto/tests/crypto_test_helpers.h"

namespace varn::crypto {
namespace tls_identity_test {

using testing::failureOf;

TEST(TlsIdentity, NamesEveryHostAndSignsItself) {
  const TlsIdentity identity = makeSelfSignedIdentity({"127.0.0.1", "localhost"});
  EXPECT_NE(identity, makeSelfSignedIdentity({"127.0.0.1", "localhost"}));  // a fresh key each time
  // The BIO reads the string's memory in place, so `identity` has to outlive it; the parsed
  // certificate is independent, which lets the BIO go first.
  BIO* bio = BIO_new_mem_buf(identity.certificatePem.data(), static_cast<int>(identity.certificatePem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_check_ip_asc(cert, "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_host(cert, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_host(cert, "example.com", 0, 0, nullptr), 0);
  // Borrowed from the certificate, so only `cert` is freed.
  EVP_PKEY* key = X509_get0_pubkey(cert);
  EXPECT_EQ(X509_verify(cert, key), 1);
  X509_free(cert);
  EXPECT_NE(identity.privateKeyPem.find("PRIVATE KEY"), std::string::npos);
}

TEST(TlsIdentity, NoNamesIsRefused) {
  const auto failure = failureOf([] { makeSelfSignedIdentity({}); });
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->is(CryptoError::malformedBundle));
}

}  // namespace tls_identity_test
}  // namespace varn::crypto
