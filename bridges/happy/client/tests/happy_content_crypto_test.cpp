// The content cryptography checked against values computed here straight
// from libsodium and OpenSSL, never through the code under test.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sodium.h>

#include <stdexcept>

#include "bridges/happy/client/happy_client.h"
#include "support/base64.h"
#include "support/json_fwd.h"
#include "support/json_library.h"

namespace varn::happy {
namespace happy_content_crypto_test {

using support::Bytes;

// Byte i is start + 13 * i modulo 256, so pattern(32, 250) begins 250, 7, 20. As 13 is odd, no
// byte repeats within the first 256.
Bytes pattern(std::size_t size, std::uint8_t start) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(start + i * 13);
  return bytes;
}

// SHA-512 gives 64 bytes, so out is sized up front; length only takes the size HMAC reports and is
// not read.
Bytes hmacSha512(const Bytes& key, const Bytes& data) {
  Bytes out(64);
  unsigned length = 0;
  HMAC(EVP_sha512(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &length);
  return out;
}

// The key tree: the root from the usage and " Master Seed", one HMAC step per
// path element over 0x00 and the element.
Bytes keyTree(const Bytes& seed, const std::string& usage, const std::vector<std::string>& path) {
  const std::string rootKey = usage + " Master Seed";
  // The label is the HMAC key and the seed is the message. Swapping them would give another tree.
  Bytes state = hmacSha512(Bytes(rootKey.begin(), rootKey.end()), seed);
  for (const std::string& element : path) {
    Bytes data{0x00};
    data.insert(data.end(), element.begin(), element.end());
    // The right half of the state, bytes 32 to 63, keys the next step. The left half is the node's
    // own key, and only the last one is returned.
    state = hmacSha512(Bytes(state.begin() + 32, state.end()), data);
  }
  return Bytes(state.begin(), state.begin() + 32);
}

struct ContentPair {
  Bytes publicKey;
  Bytes secretKey;
};

// Repeats by hand what crypto_box_seed_keypair does: the first half of the seed's SHA-512 is the
// secret key, and the public key follows from it. The secret stays as hashed, because
// crypto_scalarmult_base clamps a copy of its own.
ContentPair contentPair(const Bytes& secret) {
  const Bytes seed = keyTree(secret, "Happy EnCoder", {"content"});
  Bytes hash(crypto_hash_sha512_BYTES);
  crypto_hash_sha512(hash.data(), seed.data(), seed.size());
  ContentPair pair{Bytes(32), Bytes(hash.begin(), hash.begin() + 32)};
  crypto_scalarmult_base(pair.publicKey.data(), pair.secretKey.data());
  return pair;
}

// A data key wrapped for the content key: 0x00, ephemeral key, nonce, box.
Bytes wrapDataKey(const Bytes& dataKey, const Bytes& recipient) {
  // The nonce is fixed, but the key pair is new on each call, so two wraps of one data key still
  // differ.
  Bytes ephemeralPublic(32), ephemeralSecret(32), nonce(24, 0x42);
  crypto_box_keypair(ephemeralPublic.data(), ephemeralSecret.data());
  // The box is 16 bytes longer than its content. A 32-byte data key gives 48, and the whole bundle
  // 1 + 32 + 24 + 48 = 105 bytes.
  Bytes box(dataKey.size() + crypto_box_MACBYTES);
  if (0 != crypto_box_easy(box.data(), dataKey.data(), dataKey.size(), nonce.data(), recipient.data(), ephemeralSecret.data())) {
    throw std::runtime_error("crypto_box_easy");
  }
  Bytes wrapped{0x00};
  wrapped.insert(wrapped.end(), ephemeralPublic.begin(), ephemeralPublic.end());
  wrapped.insert(wrapped.end(), nonce.begin(), nonce.end());
  wrapped.insert(wrapped.end(), box.begin(), box.end());
  return wrapped;
}

// Opens a data-key envelope: 0x00, 12-byte nonce, ciphertext, 16-byte tag.
std::optional<Bytes> openAesGcm(const Bytes& envelope, const Bytes& key) {
  // The fixed parts take 1 + 12 + 16 = 29 bytes, so an envelope of exactly 29 holds an empty
  // plaintext. A shorter one would make the subtraction below wrap around.
  if (envelope.size() < 29 || envelope[0] != 0) return std::nullopt;
  const std::size_t length = envelope.size() - 29;
  Bytes plaintext(length);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int written = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are the
  // key and nonce loaded. The chain stops at the first step that fails.
  bool ok = EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_DecryptInit_ex(context, nullptr, nullptr, key.data(), envelope.data() + 1) == 1 &&
            EVP_DecryptUpdate(context, plaintext.data(), &written, envelope.data() + 13, static_cast<int>(length)) == 1;
  Bytes tag(envelope.end() - 16, envelope.end());
  ok = ok && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1;
  int finished = 0;
  // The final step compares the tag, so the tag has to be set before it. The plaintext counts only
  // once this has succeeded; until then it is unauthenticated.
  ok = ok && EVP_DecryptFinal_ex(context, plaintext.data() + written, &finished) == 1;
  EVP_CIPHER_CTX_free(context);
  if (!ok) return std::nullopt;
  return plaintext;
}

// The tests here only derive keys and decrypt, so the client gets a null session.
std::shared_ptr<HappyClient> clientWith(const Bytes& secret) { return HappyClient::make("https://h", secret, {}, nullptr); }

// With nullopt the session carries no wrapped key, and the client is expected to use the legacy
// variant.
HappySession sessionWith(std::optional<std::string> wrapped) {
  HappySession session;
  session.id = "s";
  session.dataEncryptionKey = std::move(wrapped);
  return session;
}

TEST(HappyContentCrypto, DerivesTheContentPairAndBlobKeysAsOtherClientsDo) {
  // sodium_init returns 1 when the library is already set up, so only a negative value is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  const Bytes secret = pattern(32, 7);
  const auto client = clientWith(secret);
  const ContentPair expected = contentPair(secret);
  const crypto::BoxKeyPair pair = client->contentKeypair();
  EXPECT_EQ(pair.publicKey, expected.publicKey);
  EXPECT_EQ(pair.secretKey, expected.secretKey);

  const Bytes dataKey = pattern(32, 99);
  // The path ends in "master" for the legacy variant and in "session" for a data key. The same 32
  // bytes therefore give different blob keys, as the last check shows.
  EXPECT_EQ(client->blobKey(SessionEncryption::legacy(secret)), keyTree(secret, "Happy Blobs", {"master"}));
  EXPECT_EQ(client->blobKey(SessionEncryption::dataKey(dataKey)), keyTree(dataKey, "Happy Blobs", {"session"}));
  EXPECT_NE(client->blobKey(SessionEncryption::legacy(secret)), client->blobKey(SessionEncryption::dataKey(secret)));
}

TEST(HappyContentCrypto, SealsInBothVariantsWithTheirByteLayouts) {
  const Bytes secret = pattern(32, 1);
  const Bytes plaintext = support::toBytes(R"({"hello":"world"})");
  const Bytes legacy = SessionEncryption::legacy(secret).seal(plaintext);
  // The 40 extra bytes are the 24-byte nonce in front and the 16-byte MAC. The 17-byte plaintext
  // becomes 57 bytes, and an empty one 40.
  ASSERT_EQ(legacy.size(), plaintext.size() + 40);
  Bytes opened(plaintext.size());
  ASSERT_EQ(crypto_secretbox_open_easy(opened.data(), legacy.data() + 24, legacy.size() - 24, legacy.data(), secret.data()), 0);
  EXPECT_EQ(opened, plaintext);
  EXPECT_NE(SessionEncryption::legacy(secret).seal(plaintext), legacy);  // fresh nonces
  EXPECT_EQ(SessionEncryption::legacy(secret).seal({}).size(), 40u);

  // A box made here opens with the client.
  Bytes nonce(24, 5), box(plaintext.size() + 16);
  if (0 != crypto_secretbox_easy(box.data(), plaintext.data(), plaintext.size(), nonce.data(), secret.data())) {
    throw std::runtime_error("crypto_secretbox_easy");
  }
  Bytes envelope = nonce;
  envelope.insert(envelope.end(), box.begin(), box.end());
  EXPECT_EQ(SessionEncryption::legacy(secret).open(envelope), plaintext);

  const Bytes dataKey = pattern(32, 3);
  const Bytes sealed = SessionEncryption::dataKey(dataKey).seal(plaintext);
  // Here the overhead is 29 bytes: version byte, 12-byte nonce and 16-byte tag. The 17-byte
  // plaintext becomes 46.
  ASSERT_EQ(sealed.size(), plaintext.size() + 29);
  EXPECT_EQ(sealed[0], 0);
  EXPECT_EQ(openAesGcm(sealed, dataKey), plaintext);
  EXPECT_EQ(SessionEncryption::dataKey(dataKey).open(sealed), plaintext);
  // These 29 bytes have the expected version byte and the smallest length the layout allows, yet
  // they must not open, because their tag does not match.
  try {
    (void)SessionEncryption::dataKey(dataKey).open(Bytes(29, 0));
    ADD_FAILURE();
  } catch (const support::Error& error) {
    EXPECT_EQ(error.detail(), "dataKey envelope");
  }
  EXPECT_THROW((void)SessionEncryption::legacy(secret).open(sealed), support::Error);  // not a HappyError
}

TEST(HappyContentCrypto, UnwrapsSessionKeysStrictlyAndMachineKeysLeniently) {
  const Bytes secret = pattern(32, 11);
  const auto client = clientWith(secret);
  const Bytes dataKey = pattern(32, 200);
  const Bytes wrapped = wrapDataKey(dataKey, contentPair(secret).publicKey);
  ASSERT_EQ(wrapped.size(), 105u);
  const std::string text = support::base64Encode(wrapped);
  // 105 bytes are 35 groups of three, so the base64 text is 35 * 4 = 140 characters without
  // padding.
  EXPECT_EQ(text.size(), 140u);
  EXPECT_EQ(client->encryption(sessionWith(text)), SessionEncryption::dataKey(dataKey));
  EXPECT_EQ(client->encryption(sessionWith(std::nullopt)), SessionEncryption::legacy(secret));
  // Text that does not decode counts as no wrapped key and falls back to legacy. A bundle that
  // decodes but cannot be used is an error, as the cases below show.
  EXPECT_EQ(client->encryption(sessionWith("not base64!")), SessionEncryption::legacy(secret));

  const std::string versionText = "dataEncryptionKey version byte";
  Bytes otherVersion = wrapped;
  otherVersion[0] = 1;
  // A bundle holding nothing but the byte 0 gets the version error too, although that byte is the
  // expected version.
  for (const std::string& bad : {std::string(""), support::base64Encode(Bytes{0}), support::base64Encode(otherVersion)}) {
    // Turns the outcome into a value to compare: the error thrown, or malformed("none") when
    // nothing was thrown.
    EXPECT_EQ(([&] {
                try {
                  (void)client->encryption(sessionWith(bad));
                } catch (const HappyError& e) {
                  return e;
                }
                return HappyError::malformed("none");
              }()),
              HappyError::malformed(versionText));
  }
  // This bundle has the right layout but is wrapped for the content key of another secret, so its
  // box cannot open. The short one has 1 + 32 + 24 + 16 = 73 bytes, which leaves no room for a
  // data key.
  const Bytes foreign = wrapDataKey(dataKey, contentPair(pattern(32, 12)).publicKey);
  Bytes shortBundle(73, 0);
  for (const Bytes& bad : {foreign, shortBundle}) {
    try {
      (void)client->encryption(sessionWith(support::base64Encode(bad)));
      ADD_FAILURE();
    } catch (const HappyError& error) {
      EXPECT_EQ(error, HappyError::cryptoFailed("DEK unwrap（boxSealOpen）失败——content 密钥不匹配？"));
    }
  }
  // The foreign bundle that is an error for a session only sends a machine back to the legacy
  // variant.
  HappyMachine machine{"m", true, support::base64Encode(foreign)};
  EXPECT_EQ(client->machineEncryption(machine), SessionEncryption::legacy(secret));
  machine.dataEncryptionKey = text;
  EXPECT_EQ(client->machineEncryption(machine), SessionEncryption::dataKey(dataKey));
  machine.dataEncryptionKey = "";
  EXPECT_EQ(client->machineEncryption(machine), SessionEncryption::legacy(secret));
}

TEST(HappyContentCrypto, DecryptsJsonObjectsOnly) {
  const Bytes secret = pattern(32, 21);
  const auto client = clientWith(secret);
  const SessionEncryption legacy = SessionEncryption::legacy(secret);
  EXPECT_EQ(client->decryptJSON(support::base64Encode(legacy.seal(support::toBytes(R"({"a":1})"))), legacy),
            support::parseJson(R"({"a":1})"));
  EXPECT_TRUE(client->decryptJSON(support::base64Encode(legacy.seal(support::toBytes("{}"))), legacy).empty());
  // Gives the error's text, or an empty string when decryption succeeds, so an unexpected success
  // fails the comparisons below.
  const auto failure = [&](const std::string& text) {
    try {
      (void)client->decryptJSON(text, legacy);
    } catch (const HappyError& e) {
      return e.text();
    }
    return std::string();
  };
  // An array is valid JSON but not an object, and it gets the same error as text that does not
  // parse.
  EXPECT_EQ(failure(support::base64Encode(legacy.seal(support::toBytes("[1]")))), "JSON after decrypt");
  EXPECT_EQ(failure(support::base64Encode(legacy.seal(support::toBytes("not json")))), "JSON after decrypt");
  // This input already fails at base64, before any decryption.
  EXPECT_EQ(failure("a b"), "base64");
}

}  // namespace happy_content_crypto_test
}  // namespace varn::happy
