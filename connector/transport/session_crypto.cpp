#include "connector/transport/session_crypto.h"

#include <pthread.h>

#include <atomic>

#include "crypto/aes_gcm.h"
#include "crypto/random_bytes.h"
#include "support/error.h"

namespace varn::connector::SessionCrypto {

static_assert(overheadBytes == crypto::kAesGcmCombinedOverhead);
static_assert(nonceBytes == crypto::kAesGcmNonceBytes);

namespace {

// Bumped in the child of every fork: a child draws a sequence of its own
// before its first seal instead of going on with its parent's.
std::atomic<std::uint64_t> sealForkGeneration{0};

const bool sealForkHandler = [] {
  ::pthread_atfork(nullptr, nullptr, [] { sealForkGeneration.fetch_add(1, std::memory_order_relaxed); });
  return true;
}();

constexpr std::uint64_t kCountersPerSequence = std::uint64_t{1} << 32;

}  // namespace

std::array<std::uint8_t, nonceBytes> NonceSequence::next() {
  static_cast<void>(sealForkHandler);
  const std::uint64_t generation = sealForkGeneration.load(std::memory_order_relaxed);
  if (!drawn_ || next_ >= kCountersPerSequence || generation != forkGeneration_) {
    const support::Bytes prefix = crypto::randomBytes(sizeof prefix_);
    std::copy(prefix.begin(), prefix.end(), prefix_);
    // A sequence drawn after a wrap or a fork starts its counter at 0; a
    // first one where it was told to.
    if (drawn_) next_ = 0;
    drawn_ = true;
    forkGeneration_ = generation;
  }
  std::array<std::uint8_t, nonceBytes> nonce{};
  std::copy(std::begin(prefix_), std::end(prefix_), nonce.begin());
  const auto counter = static_cast<std::uint32_t>(next_++);
  for (int i = 0; i < 4; ++i) nonce[8 + i] = static_cast<std::uint8_t>(counter >> (24 - 8 * i));
  return nonce;
}

namespace {
thread_local NonceSequence sealNonces;
}  // namespace

support::Bytes seal(support::ByteView plaintext, support::ByteView key) {
  const std::array<std::uint8_t, nonceBytes> nonce = sealNonces.next();
  return crypto::aesGCMSealCombined(plaintext, key, {}, nonce);
}

support::Bytes seal(support::ByteView plaintext, support::ByteView key, std::size_t spare) {
  support::Bytes sealed;
  sealed.reserve(overheadBytes + plaintext.size() + spare);
  sealed.resize(overheadBytes + plaintext.size());
  const std::array<std::uint8_t, nonceBytes> nonce = sealNonces.next();
  crypto::aesGCMSealCombinedInto(plaintext, key, {}, nonce, sealed);
  return sealed;
}

support::Bytes open(support::ByteView sealed, support::ByteView key) {
  try {
    return crypto::aesGCMOpenCombined(sealed, key, {});
  } catch (const std::exception&) {
    support::raise(SessionCryptoError::openFailed);
  }
}

}  // namespace varn::connector::SessionCrypto
