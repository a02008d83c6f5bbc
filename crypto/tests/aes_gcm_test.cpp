/*
 * Tests AES-GCM sealing and opening in two layouts: the envelope (version byte, 12-byte nonce,
 * ciphertext, 16-byte tag, so 29 bytes of overhead) and the combined box, which has no version
 * byte and so 28. Results are checked by round trips, by a separate decryption written on EVP and
 * by published vectors. Failures are compared as text through outcomeOf, so the tests fix the
 * error code, its detail wording and, where several inputs are wrong, which check comes first. The
 * last test compares a thread that has used many keys with fresh threads.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <functional>
#include <thread>
#include <vector>

#include "crypto/aes_gcm.h"
#include "crypto/crypto_error.h"
#include "crypto/random_bytes.h"
#include "crypto/tests/crypto_test_helpers.h"
#include "support/random.h"

namespace varn::crypto {
namespace aes_gcm_test {

using testing::hex;
using testing::outcomeOf;

// Shared by most tests as a valid AES-256 key; tests that need a wrong key or another size build
// their own.
const Bytes kKey(32, 0x5A);

// An independent AES-256-GCM decryption of an envelope, straight on EVP.
Bytes referenceOpen(const Bytes& envelope, const Bytes& key, const Bytes& aad) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Ciphertext length: a 30-byte envelope holds 1 byte of ciphertext at offset 13 and the tag at
  // 14 to 29. The envelope must have at least 29 bytes, or this wraps around.
  const std::size_t n = envelope.size() - 29;
  // The extra byte keeps the buffer non-empty for an empty ciphertext and gives the final call a
  // valid pointer at offset n. It is cut off again before returning.
  Bytes out(n + 1);
  int len = 0;
  // No nonce length is set, because 12 bytes is the default for GCM in EVP. The nonce starts at
  // offset 1, after the version byte.
  EXPECT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), envelope.data() + 1), 1);
  if (!aad.empty()) {
    // A null output pointer tells EVP that this input is additional data: it is authenticated but
    // yields no output. It has to go in before the ciphertext.
    EXPECT_EQ(EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())), 1);
  }
  EXPECT_EQ(EVP_DecryptUpdate(ctx, out.data(), &len, envelope.data() + 13, static_cast<int>(n)), 1);
  Bytes tag(envelope.end() - 16, envelope.end());
  // The expected tag must be set before the final call, which compares it with the computed one
  // and returns 1 on a match. GCM itself adds no bytes there.
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()), 1);
  EXPECT_EQ(EVP_DecryptFinal_ex(ctx, out.data() + n, &len), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(n);
  return out;
}

TEST(AesGcm, EnvelopeLayoutAndRoundTrip) {
  // One byte, exactly one AES block, and 62 blocks with 8 bytes left over.
  for (const std::size_t size : {1u, 16u, 1000u}) {
    const Bytes plaintext = randomBytes(size);
    const Bytes envelope = aesGCMSeal(plaintext, kKey);
    // An assertion rather than an expectation, because the offsets used below would run outside an
    // envelope that is too short.
    ASSERT_EQ(envelope.size(), size + 29);
    EXPECT_EQ(envelope[0], dataKeyVersionBytes);
    EXPECT_EQ(referenceOpen(envelope, kKey, {}), plaintext);
    EXPECT_EQ(aesGCMOpen(envelope, kKey), plaintext);
    // Without additional data the tag is the same as with empty additional data.
    EXPECT_EQ(aesGCMOpen(envelope, kKey, Bytes{}), plaintext);

    // Sealing the same plaintext under the same key again must pick another nonce (bytes 1 to 12),
    // and with it the tag changes. Repeating a nonce under one key would break GCM's protection.
    const Bytes again = aesGCMSeal(plaintext, kKey);
    EXPECT_NE(Bytes(again.begin() + 1, again.begin() + 13), Bytes(envelope.begin() + 1, envelope.begin() + 13));
    EXPECT_NE(Bytes(again.end() - 16, again.end()), Bytes(envelope.end() - 16, envelope.end()));
  }
}

TEST(AesGcm, AdditionalDataIsBoundButNotStored) {
  const Bytes plaintext = support::toBytes("session message");
  const Bytes aad = support::toBytes("header");
  const Bytes envelope = aesGCMSeal(plaintext, kKey, aad);
  // The size grows by the usual 29 bytes, with nothing added for the header, so whoever opens the
  // envelope has to supply the same header again.
  EXPECT_EQ(envelope.size(), plaintext.size() + 29);
  EXPECT_EQ(referenceOpen(envelope, kKey, aad), plaintext);
  EXPECT_EQ(aesGCMOpen(envelope, kKey, aad), plaintext);
  // The wrong header has the right length and differs in its last letter, so a comparison by
  // length could not pass this. Leaving the header out must fail in the same way.
  EXPECT_EQ(outcomeOf([&] { aesGCMOpen(envelope, kKey, support::toBytes("heades")); }),
            "PlatformCryptoError.authenticationFailure");
  EXPECT_EQ(outcomeOf([&] { aesGCMOpen(envelope, kKey); }), "PlatformCryptoError.authenticationFailure");
}

TEST(AesGcm, EmptyPlaintext) {
  // Without additional data an empty plaintext would give a 29-byte envelope
  // that the open refuses: the seal refuses it instead.
  EXPECT_EQ(outcomeOf([] { aesGCMSeal(Bytes{}, kKey); }), "CryptoError.malformedBundle: empty plaintext");
  // With additional data the 29-byte envelope is made and opened.
  const Bytes envelope = aesGCMSeal(Bytes{}, kKey, Bytes{});
  // Passing additional data, even empty, selects the overload that accepts an empty plaintext: the
  // envelope is then version byte, nonce and tag, 1 + 12 + 16 bytes.
  EXPECT_EQ(envelope.size(), 29u);
  EXPECT_EQ(aesGCMOpen(envelope, kKey, Bytes{}), Bytes{});
  // The format is unchanged: the open without additional data still refuses it.
  EXPECT_EQ(outcomeOf([&] { aesGCMOpen(envelope, kKey); }), "CryptoError.malformedBundle: dataKey envelope");
}

TEST(AesGcm, AlteredEnvelopesFailAuthentication) {
  const Bytes envelope = aesGCMSeal(support::toBytes("abc"), kKey);
  // Starts at 1 because a wrong version byte is reported as a malformed envelope, before any
  // authentication. The envelope of "abc" has 32 bytes, so the loop damages the nonce (1 to 12),
  // the ciphertext (13 to 15) and the tag (16 to 31).
  for (std::size_t i = 1; i < envelope.size(); ++i) {
    Bytes damaged = envelope;
    damaged[i] ^= 0x80;
    EXPECT_EQ(outcomeOf([&] { aesGCMOpen(damaged, kKey); }), "PlatformCryptoError.authenticationFailure") << i;
  }
  EXPECT_EQ(outcomeOf([&] { aesGCMOpen(envelope, Bytes(32, 0x5B)); }), "PlatformCryptoError.authenticationFailure");
}

TEST(AesGcm, KeySizesAndMalformedEnvelopes) {
  const Bytes key16(16, 0x11);
  const Bytes plaintext{9};
  // AES-128 and AES-192 through the operations without additional data.
  EXPECT_EQ(aesGCMOpen(aesGCMSeal(plaintext, key16), key16), plaintext);
  EXPECT_EQ(aesGCMOpen(aesGCMSeal(plaintext, Bytes(24, 3)), Bytes(24, 3)), plaintext);

  // Well formed apart from its version byte, so the refusals expected below can come from nothing
  // but that byte.
  Bytes versionOne = aesGCMSeal(plaintext, kKey);
  versionOne[0] = 1;
  // The two overload families differ in their limits. Without additional data, 16, 24 and 32-byte
  // keys are accepted and an envelope needs 30 bytes; with it, the key must have 32 bytes and 29
  // bytes are enough. Hence the 16-byte key is refused in the second family, and the short
  // envelopes tried are 29 and 28 bytes long.
  const struct {
    std::function<void()> call;
    const char* expected;
  } cases[] = {
      {[&] { aesGCMSeal(plaintext, Bytes(31, 0)); }, "PlatformCryptoError.incorrectKeySize"},
      {[&] { aesGCMOpen(Bytes(30, 0), Bytes(20, 0)); }, "PlatformCryptoError.incorrectKeySize"},
      {[&] { aesGCMSeal(plaintext, key16, Bytes{}); }, "CryptoError.malformedBundle: invalid AES-256 key"},
      // The key is checked before the envelope.
      {[&] { aesGCMOpen(Bytes(3, 7), key16, Bytes{}); }, "CryptoError.malformedBundle: invalid AES-256 key"},
      {[&] { aesGCMOpen(Bytes(29, 0), kKey); }, "CryptoError.malformedBundle: dataKey envelope"},
      {[&] { aesGCMOpen(Bytes(28, 0), kKey, Bytes{}); }, "CryptoError.malformedBundle: dataKey envelope"},
      {[&] { aesGCMOpen(versionOne, kKey); }, "CryptoError.malformedBundle: dataKey envelope"},
      {[&] { aesGCMOpen(versionOne, kKey, Bytes{}); }, "CryptoError.malformedBundle: dataKey envelope"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(outcomeOf(cases[i].call), cases[i].expected) << i;
  }
}

// The forms that write into the caller's buffer give what the returning forms
// give, refuse a buffer of the wrong size after the checks of the input, and
// leave nothing of an unauthenticated plaintext in the buffer.
TEST(AesGcm, IntoCallersBuffer) {
  const Bytes plaintext = randomBytes(300);
  const Bytes aad = support::toBytes("header");

  // Filled with 0xEE so that bytes the call fails to write show up as differences. The size has to
  // be exact: 300 + 29 = 329 bytes.
  Bytes envelope(plaintext.size() + 29, 0xEE);
  aesGCMSealInto(plaintext, kKey, envelope);
  EXPECT_EQ(envelope[0], dataKeyVersionBytes);
  EXPECT_EQ(referenceOpen(envelope, kKey, {}), plaintext);
  Bytes opened(plaintext.size(), 0xEE);
  aesGCMOpenInto(envelope, kKey, opened);
  EXPECT_EQ(opened, plaintext);

  // From here on the envelope is bound to the header. The failing opens below rely on this:
  // opening it without the header must not authenticate.
  aesGCMSealInto(plaintext, kKey, aad, envelope);
  EXPECT_EQ(aesGCMOpen(envelope, kKey, aad), plaintext);
  // Clears the correct plaintext left by the previous open, which would otherwise let an open that
  // writes nothing pass.
  std::fill(opened.begin(), opened.end(), 0xEE);
  aesGCMOpenInto(envelope, kKey, aad, opened);
  EXPECT_EQ(opened, plaintext);

  const Bytes box = aesGCMSealCombined(plaintext, kKey, aad);
  std::fill(opened.begin(), opened.end(), 0xEE);
  aesGCMOpenCombinedInto(box, kKey, aad, opened);
  EXPECT_EQ(opened, plaintext);
  // An empty plaintext makes a 28-byte box, and an empty output buffer is then the right size. The
  // check is that the call does not throw.
  Bytes emptyOut;
  aesGCMOpenCombinedInto(aesGCMSealCombined({}, kKey, aad), kKey, aad, emptyOut);

  // A failed open wipes what it had decrypted into the buffer.
  Bytes damagedBox = box;
  // The last byte belongs to the tag, so the ciphertext is intact and would decrypt to the real
  // plaintext. That makes the check for zeros below meaningful.
  damagedBox.back() ^= 1;
  Bytes damagedEnvelope = envelope;
  damagedEnvelope.back() ^= 1;
  const std::function<void()> failingOpens[] = {
      [&] { aesGCMOpenCombinedInto(damagedBox, kKey, aad, opened); },
      [&] { aesGCMOpenInto(damagedEnvelope, kKey, aad, opened); },
      [&] { aesGCMOpenInto(envelope, kKey, opened); },  // sealed with additional data
  };
  for (std::size_t i = 0; i < std::size(failingOpens); ++i) {
    // Refilled for each case, so the 300 zeros expected afterwards must have been written by the
    // failed open itself.
    std::fill(opened.begin(), opened.end(), 0xEE);
    EXPECT_EQ(outcomeOf(failingOpens[i]), "PlatformCryptoError.authenticationFailure") << i;
    EXPECT_EQ(opened, Bytes(plaintext.size(), 0)) << i;
  }

  // One byte off in each direction: 299 where an open needs 300, and 330 where a seal needs 329.
  // The buffer must match exactly, so a larger one is refused too.
  Bytes shortOut(plaintext.size() - 1);
  Bytes longEnvelope(plaintext.size() + 30);
  // The later cases combine a bad input with the short buffer and expect the input's error.
  // Reordering the checks in the implementation would change which error callers see.
  const struct {
    std::function<void()> call;
    const char* expected;
  } cases[] = {
      {[&] { aesGCMSealInto(plaintext, kKey, longEnvelope); }, "PlatformCryptoError.incorrectParameterSize: envelope buffer"},
      {[&] { aesGCMSealInto(plaintext, kKey, aad, longEnvelope); },
       "PlatformCryptoError.incorrectParameterSize: envelope buffer"},
      {[&] { aesGCMOpenInto(envelope, kKey, shortOut); }, "PlatformCryptoError.incorrectParameterSize: plaintext buffer"},
      {[&] { aesGCMOpenInto(envelope, kKey, aad, shortOut); },
       "PlatformCryptoError.incorrectParameterSize: plaintext buffer"},
      {[&] { aesGCMOpenCombinedInto(box, kKey, aad, shortOut); },
       "PlatformCryptoError.incorrectParameterSize: plaintext buffer"},
      // The input is checked before the buffer, in the returning forms' order.
      {[&] { aesGCMSealInto(Bytes{}, kKey, shortOut); }, "CryptoError.malformedBundle: empty plaintext"},
      {[&] { aesGCMSealInto(plaintext, Bytes(31, 0), shortOut); }, "PlatformCryptoError.incorrectKeySize"},
      {[&] { aesGCMSealInto(plaintext, Bytes(16, 0), aad, shortOut); },
       "CryptoError.malformedBundle: invalid AES-256 key"},
      {[&] { aesGCMOpenInto(Bytes(29, 0), kKey, shortOut); }, "CryptoError.malformedBundle: dataKey envelope"},
      {[&] { aesGCMOpenInto(envelope, Bytes(20, 0), shortOut); }, "PlatformCryptoError.incorrectKeySize"},
      {[&] { aesGCMOpenCombinedInto(Bytes(27, 0), kKey, aad, shortOut); },
       "PlatformCryptoError.incorrectParameterSize: combined box"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(outcomeOf(cases[i].call), cases[i].expected) << i;
}

// The combined form against the AES-256 test cases 13, 14 and 16 (96-bit
// nonces) of McGrew and Viega's GCM paper, sealed under the given nonce and opened.
TEST(AesGcmCombined, KnownAnswers) {
  const struct {
    // All fields are hexadecimal text, decoded by hex() at each use; an empty text stands for an
    // empty input.
    const char *key, *nonce, *plaintext, *aad, *ciphertext, *tag;
  } cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
       "ba637b39",
       "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0a"
       "bcc9f662",
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& c : cases) {
    // The combined layout is nonce, ciphertext, tag. With a 60-byte plaintext, as in the last
    // case, that is 12 + 60 + 16 = 88 bytes. The first operand is made a std::string because two
    // char pointers cannot be added.
    const std::string combined = std::string(c.nonce) + c.ciphertext + c.tag;
    // Passing the nonce explicitly makes the result reproducible, so that it can be compared byte
    // for byte.
    EXPECT_EQ(support::hexEncode(aesGCMSealCombined(hex(c.plaintext), hex(c.key), hex(c.aad), hex(c.nonce))), combined);
    Bytes into(hex(c.plaintext).size() + kAesGcmCombinedOverhead);
    aesGCMSealCombinedInto(hex(c.plaintext), hex(c.key), hex(c.aad), hex(c.nonce), into);
    EXPECT_EQ(support::hexEncode(into), combined);
    EXPECT_EQ(support::hexEncode(aesGCMOpenCombined(hex(combined), hex(c.key), hex(c.aad))), c.plaintext);
  }
}

TEST(AesGcmCombined, RandomNonceRoundTripAndRefusals) {
  const Bytes aad = support::toBytes("frame header");
  // Just a nonce and a tag. Its first 12 bytes serve again below as an earlier nonce that the next
  // seal must not repeat.
  const Bytes empty = aesGCMSealCombined({}, kKey, aad);
  EXPECT_EQ(empty.size(), kAesGcmCombinedOverhead);
  EXPECT_EQ(aesGCMOpenCombined(empty, kKey, aad), Bytes{});

  const Bytes plaintext = randomBytes(100);
  const Bytes sealed = aesGCMSealCombined(plaintext, kKey, aad);
  Bytes framed(3 + plaintext.size() + 28, 0xEE);  // a box written inside a larger buffer
  // The span from offset 3 has exactly the 128 bytes that the box of a 100-byte plaintext needs.
  // The three bytes before it must keep their 0xEE, which shows that the seal stays inside its
  // span.
  aesGCMSealCombinedInto(plaintext, kKey, aad, std::span(framed).subspan(3));
  EXPECT_EQ(Bytes(framed.begin(), framed.begin() + 3), Bytes(3, 0xEE));
  EXPECT_EQ(aesGCMOpenCombined(Bytes(framed.begin() + 3, framed.end()), kKey, aad), plaintext);
  ASSERT_EQ(sealed.size(), plaintext.size() + 28);
  EXPECT_NE(Bytes(sealed.begin(), sealed.begin() + 12), Bytes(empty.begin(), empty.begin() + 12));
  EXPECT_EQ(aesGCMOpenCombined(sealed, kKey, aad), plaintext);
  // Every seventh byte samples all three parts of the 128-byte box: 0 and 7 in the nonce, 14 to
  // 105 in the ciphertext, 112, 119 and 126 in the tag. Offset 0 is included because there is no
  // version byte in front.
  for (std::size_t i = 0; i < sealed.size(); i += 7) {
    Bytes damaged = sealed;
    damaged[i] ^= 1;
    EXPECT_EQ(outcomeOf([&] { aesGCMOpenCombined(damaged, kKey, aad); }), "PlatformCryptoError.authenticationFailure");
  }
  // Each case has a single wrong argument, so the expected error can come from one check alone.
  // For the 100-byte plaintext the buffer must have 128 bytes: 127 and 129 are both refused, and
  // the bad nonce and key are tried with a buffer of the right size.
  const struct {
    std::function<void()> call;
    const char* expected;
  } cases[] = {
      {[&] { aesGCMOpenCombined(sealed, kKey, support::toBytes("frame headex")); },
       "PlatformCryptoError.authenticationFailure"},
      {[&] { aesGCMOpenCombined(Bytes(27, 0), kKey, aad); }, "PlatformCryptoError.incorrectParameterSize: combined box"},
      {[&] { aesGCMOpenCombined(sealed, Bytes(31, 0), aad); }, "PlatformCryptoError.incorrectKeySize"},
      {[&] { aesGCMSealCombined(plaintext, Bytes(33, 0), aad); }, "PlatformCryptoError.incorrectKeySize"},
      {[&] { aesGCMSealCombined(plaintext, kKey, aad, Bytes(11, 0)); }, "PlatformCryptoError.incorrectParameterSize: nonce"},
      {[&] {
         Bytes out(plaintext.size() + 27);
         aesGCMSealCombinedInto(plaintext, kKey, aad, out);
       },
       "PlatformCryptoError.incorrectParameterSize: combined box buffer"},
      {[&] {
         Bytes out(plaintext.size() + 28);
         aesGCMSealCombinedInto(plaintext, kKey, aad, Bytes(13, 0), out);
       },
       "PlatformCryptoError.incorrectParameterSize: nonce"},
      {[&] {
         Bytes out(plaintext.size() + 29);
         aesGCMSealCombinedInto(plaintext, kKey, aad, Bytes(12, 0), out);
       },
       "PlatformCryptoError.incorrectParameterSize: combined box buffer"},
      {[&] {
         Bytes out(plaintext.size() + 28);
         aesGCMSealCombinedInto(plaintext, Bytes(20, 0), aad, Bytes(12, 0), out);
       },
       "PlatformCryptoError.incorrectKeySize"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(outcomeOf(cases[i].call), cases[i].expected) << i;
}

// Each thread keeps a cipher context per direction for each of its last 32
// keys and sets only the nonce when a key comes back: any run of keys (more
// of them than it keeps, some a byte apart), key sizes, directions and
// failures on one thread must give exactly what each call gives on a fresh
// thread.
TEST(AesGcmCombined, KeptContextsGiveWhatFreshOnesGive) {
  // The last key repeats the byte of the third one at half its length, so a lookup that compared
  // just the first 16 bytes would confuse the two.
  std::vector<Bytes> keys = {Bytes(16, 1), Bytes(24, 2), Bytes(32, 3), Bytes(32, 4), Bytes(16, 3)};
  // With these there are 41 keys, already more than the 32 a thread keeps, so some contexts must
  // be dropped and made again.
  for (std::uint8_t i = 0; i < 36; ++i) keys.push_back(Bytes(32, static_cast<std::uint8_t>(100 + i)));
  // Keys that differ from one of the above in a single byte, in each eight
  // bytes of it: a kept context is never taken for a key that only looks like
  // its own.
  for (const std::size_t base : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
    // Offsets 7, 15, 23 and 31 are the last bytes of each group of eight. The three base keys give
    // 2 + 3 + 4 variants, which brings the total to 50 keys.
    for (std::size_t at = 7; at < keys[base].size(); at += 8) {
      // Works on a copy, since push_back may move the vector's elements and would leave a
      // reference into it dangling.
      Bytes near = keys[base];
      near[at] ^= 0x80;
      keys.push_back(near);
    }
  }
  const Bytes aad = support::toBytes("aad");
  support::SeededRandom random(11);
  // "sealed:<hex>", "opened:<hex>" or the failure of one step.
  const auto step = [&](std::size_t key, int operation, const Bytes& plaintext, const Bytes& nonce) -> std::string {
    std::string result;
    const std::string outcome = outcomeOf([&] {
      const Bytes sealed = aesGCMSealCombined(plaintext, keys[key], aad, nonce);
      switch (operation) {
        case 0: result = "sealed:" + support::hexEncode(sealed); break;
        case 1: result = "opened:" + support::hexEncode(aesGCMOpenCombined(sealed, keys[key], aad)); break;
        // The remainder wraps the last key round to the first. The neighbour may have another
        // size, so this also mixes key sizes between a seal and the open that follows.
        case 2: aesGCMOpenCombined(sealed, keys[(key + 1) % keys.size()], aad); break;  // another key
        default: {
          Bytes damaged = sealed;
          // Damages the tag. The failed open must not leave the kept context in a state that
          // alters later steps with the same key.
          damaged.back() ^= 1;
          aesGCMOpenCombined(damaged, keys[key], aad);
        }
      }
    });
    return outcome == "returned" ? result : outcome;
  };
  // 300 steps over 50 keys use each key about six times on average, so keys return both while
  // their context is still kept and after it has been dropped.
  for (int i = 0; i < 300; ++i) {
    const std::size_t key = random.uniform(keys.size());
    const int operation = static_cast<int>(random.uniform(4));
    Bytes plaintext(random.uniform(100));
    random.fill(plaintext);
    // Chosen out here and passed to both runs: a nonce drawn inside the seal would make the two
    // sealed texts differ even when the contexts behave.
    Bytes nonce(12);
    random.fill(nonce);
    const std::string here = step(key, operation, plaintext, nonce);
    std::string fresh;
    // A new thread starts without kept contexts and so provides the reference result. Joining at
    // once makes the captures by reference valid and keeps the two runs from overlapping.
    std::thread([&] { fresh = step(key, operation, plaintext, nonce); }).join();
    // Stops at the first difference, as later steps on this thread would build on the same
    // contexts.
    ASSERT_EQ(here, fresh) << "step " << i;
  }
}

}  // namespace aes_gcm_test
}  // namespace varn::crypto
