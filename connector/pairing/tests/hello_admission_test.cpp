// Which nonce a hello takes, for every branch: known, pending, review in and
// out of time, rejected review, revoked with and without a tombstone, no
// window, mismatch.
#include <gtest/gtest.h>

#include "connector/pairing/device_pairing.h"
#include "connector/pairing/hello_admission.h"
#include "pairing/pairing_crypto.h"

namespace varn::connector {
namespace hello_admission_test {

support::Bytes bytes(std::string_view text) { return support::Bytes(text.begin(), text.end()); }
// The cases name a nonce by this fingerprint, never by its bytes, so an expected mismatch is built
// from the same function as the hello's own `nf`.
std::string fp(std::string_view text) { return pairing::PairingCrypto::nonceFingerprint(bytes(text)); }

// A fixed time makes the deadline cases exact: a deadline can equal the current time to the
// instant, whatever the machine's clock reads.
const support::Date now = support::Date::fromUnixSeconds(1'800'000'000);

// Runs one table of nonces, `nf` and revocation state through `chooseHelloNonce`. The rows differ
// from a few base sets by one property each, so a failing row points at the branch that changed.
TEST(HelloAdmission, EveryBranchTakesTheRightNonce) {
  HelloNonces all;
  all.known = bytes("known");
  all.pending = bytes("pending");
  all.review = bytes("review");
  all.reviewDeadline = now.addingSeconds(60);
  all.rejected = {bytes("old-review")};
  HelloNonces pendingOnly;
  pendingOnly.pending = bytes("pending");
  HelloNonces knownOnly;
  knownOnly.known = bytes("known");
  // The review deadline is exclusive: with the deadline equal to `now`, naming the review nonce is
  // already answered with `HelloReviewClosed`.
  HelloNonces late = all;
  late.reviewDeadline = now;
  HelloNonces noDeadline = all;
  noDeadline.reviewDeadline.reset();
  // Here the review nonce is also listed as rejected while its deadline is still 60 seconds ahead,
  // so the row shows that a rejection outweighs the time left.
  HelloNonces reviewRejected = all;
  reviewRejected.rejected.push_back(bytes("review"));

  // In the expected choices the last flag is true in the rows where the pending nonce is taken
  // without an `nf` to confirm it. A revoked device never gets its known nonce back: naming it is
  // a mismatch, and naming nothing falls to the pending one.
  const struct {
    const char* what;
    HelloNonces nonces;
    std::optional<std::string> nf;
    bool revoked;
    HelloNonceChoice expected;
  } cases[] = {
      {"known device, no nf", all, std::nullopt, false, HelloNonceChosen{bytes("known"), false, false}},
      {"known device names its nonce", all, fp("known"), false, HelloNonceChosen{bytes("known"), false, false}},
      {"new device names the code", pendingOnly, fp("pending"), false, HelloNonceChosen{bytes("pending"), true, false}},
      {"new device without nf is provisional", pendingOnly, std::nullopt, false,
       HelloNonceChosen{bytes("pending"), true, true}},
      {"no window", HelloNonces{}, std::nullopt, false, HelloNoWindow{}},
      {"review in time", all, fp("review"), false, HelloNonceChosen{bytes("review"), false, false}},
      {"review at its deadline", late, fp("review"), false, HelloReviewClosed{}},
      {"review without a deadline", noDeadline, fp("review"), false, HelloReviewClosed{}},
      {"rejected review in time", reviewRejected, fp("review"), false, HelloReviewClosed{}},
      {"an older rejected review", all, fp("old-review"), false, HelloReviewClosed{}},
      {"mismatch", all, fp("other"), false, HelloNonceMismatch{fp("pending"), fp("known")}},
      {"mismatch, nothing held", HelloNonces{}, fp("other"), false, HelloNonceMismatch{"nil", "nil"}},
      {"revoked re-pairs through the code", all, fp("pending"), true, HelloNonceChosen{bytes("pending"), true, false}},
      // A revoked device came back with its old tombstone nonce whenever any
      // code was open: only the new pending nonce re-admits it.
      {"revoked names its tombstone", all, fp("known"), true, HelloNonceMismatch{fp("pending"), fp("known")}},
      {"revoked with tombstone, no nf", all, std::nullopt, true, HelloNonceChosen{bytes("pending"), false, true}},
      {"revoked without tombstone, no nf", pendingOnly, std::nullopt, true,
       HelloNonceChosen{bytes("pending"), true, true}},
      {"revoked, no window", knownOnly, std::nullopt, true, HelloNoWindow{}},
  };
  for (const auto& c : cases) {
    // The row's text is printed on failure, since the loop gives all rows the same source line.
    EXPECT_EQ(chooseHelloNonce(c.nonces, c.nf, c.revoked, now), c.expected) << c.what;
  }
}

// Attempts 0 and 1 both wait the base pause; from there it doubles up to the cap.
TEST(DevicePairing, RetriesBackOffToAMinute) {
  using std::chrono::seconds;
  EXPECT_EQ(DevicePairing::backoffPause(seconds(2), 0), seconds(2));
  EXPECT_EQ(DevicePairing::backoffPause(seconds(2), 1), seconds(2));
  EXPECT_EQ(DevicePairing::backoffPause(seconds(2), 2), seconds(4));
  // Six doublings of 1 second would be 64, so this is the first attempt at this base that the cap
  // of 60 cuts.
  EXPECT_EQ(DevicePairing::backoffPause(seconds(1), 7), seconds(60));
  // A thousand doublings would overflow any integer count of seconds; the pause must still come
  // out as the cap.
  EXPECT_EQ(DevicePairing::backoffPause(seconds(2), 1000), seconds(60));
}

}  // namespace hello_admission_test
}  // namespace varn::connector
