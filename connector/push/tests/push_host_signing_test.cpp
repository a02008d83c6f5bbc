// The push host signature: its message, key id, the signature itself, and the
// visibility leases the app state is read from.
#include <gtest/gtest.h>

#include "connector/push/push.h"
#include "connector/push/push_host_signing.h"
#include "connector/transport/relay_registration.h"
#include "crypto/signatures.h"
#include "support/base64.h"
#include "support/error.h"

namespace push_host_signing_test {

using namespace varn;
using namespace varn::connector;

TEST(PushHostSigning, MessageKeyIDAndSignature) {
  // An absent title and body still leave their separators, hence the three colons between
  // "completed" and "unknown". A negative time is written with its minus sign.
  EXPECT_EQ(PushHostSigning::signatureMessage("e1", -5, "h", "t", "completed", std::nullopt, std::nullopt, "unknown"),
            std::string(PushHostSigning::signatureLabel) + "e1:-5:h:t:completed:::unknown");
  // Fields are not escaped: the worker verifies these bytes.
  EXPECT_EQ(PushHostSigning::signatureMessage("e", 1, "a:b", "t", "failed", std::string("x"), std::string("y"), "s"),
            std::string(PushHostSigning::signatureLabel) + "e:1:a:b:t:failed:x:y:s");

  // The pair is new on each run, so the checks below rest on lengths, repeatability and
  // verification, not on fixed texts.
  const SignKeyPair pair = RelayRegistration::generateSignKeyPair();
  EXPECT_EQ(support::base64Decode(pair.publicKeyB64)->size(), 32u);
  const std::string id = PushHostSigning::keyID(pair.publicKeyB64);
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(PushHostSigning::keyID(pair.publicKeyB64), id);
  // 32 bytes encode to 44 characters, the last being "=" padding. Cutting to 43 removes it, and
  // strict base64 refuses the rest.
  EXPECT_THROW(PushHostSigning::keyID(pair.publicKeyB64.substr(0, 43)), support::Error);

  const std::string message = PushHostSigning::signatureMessage("e", 1, "h", "t", "completed", {}, {}, "foreground");
  const std::string signature = PushHostSigning::sign(message, pair.privateKeyJWK);
  // An Ed25519 signature is 64 bytes, which is 88 characters in base64.
  EXPECT_EQ(signature.size(), 88u);
  EXPECT_TRUE(crypto::detachedVerify(*support::base64Decode(signature), support::asBytes(message),
                                     *support::base64Decode(pair.publicKeyB64)));
  // "{}" is valid JSON but holds no key material, so signing throws.
  EXPECT_THROW(PushHostSigning::sign(message, support::toBytes("{}")), support::Error);
}

TEST(PushVisibilityLeases, ALeaseHoldsFiftyFiveSecondsAndGoesWithRevocation) {
  using pairing::PushControlWire::Visibility;
  PushVisibilityLeases leases;
  leases.updates["d"] = {Visibility::foreground, 1'000'000};
  EXPECT_EQ(leases.visibility("d", 1'054'999), Visibility::foreground);
  // Reading an expired lease gives none but leaves the entry in `updates`, as the size check below
  // shows.
  EXPECT_EQ(leases.visibility("d", 1'055'000), std::nullopt);
  EXPECT_EQ(leases.updates.size(), 1u);  // an expired lease stays until replaced
  leases.revoke("other");
  EXPECT_EQ(leases.updates.size(), 1u);
  leases.revoke("d");
  // Only 1 ms after the report the lease would still be running, so the empty answer comes from
  // the revocation and not from expiry.
  EXPECT_EQ(leases.visibility("d", 1'000'001), std::nullopt);
}

}  // namespace push_host_signing_test
