// Offering cloud pairing to a device: the offer is stored in the pairing
// ledger unless the engine refuses new devices or the ledger refuses the
// offer; a ledger that cannot be read or saved refuses it too, is reported,
// and stays as it was.

#include <gtest/gtest.h>

#include "connector/engine/contracts/key_store.h"
#include "connector/engine/tests/engine_fakes.h"
#include "connector/pairing/pairing_book.h"

namespace pairing_offer_test {

using namespace engine_fakes;
using namespace varn;
using varn::connector::CloudPairingLedger;
using varn::connector::PairingBook;

// Arranged offers and the tested offer share this nonce, so a refusal in the table cannot come
// from differing nonces.
const support::Bytes nonce(32, 0x4E);

// The harness's clock reads this date.
support::Date now(Harness& h) { return h.core().now(); }

// Puts an encoded ledger straight into the key store, past the pairing code under test. Dates come
// from the harness's clock, so they stay comparable with those the offer is judged by.
void storeLedger(Harness& h, const std::function<void(CloudPairingLedger&, support::Date)>& fill) {
  CloudPairingLedger ledger;
  fill(ledger, now(h));
  h.keyStore->ledger = ledger.encode();
}

// Each case arranges a harness, offers to `device-1`, then checks three things: the answer,
// whether a persistence failure was logged, and what the key store holds afterwards.
TEST(PairingOffer, TheOfferIsStoredUnlessSomethingRefusesIt) {
  struct Case {
    const char* name;
    std::function<void(Harness&)> arrange;
    double expiresIn;  // seconds from now
    bool stored;
    bool persistenceFailure;
  };
  // The returned function captures the device name by value, because the reference parameter is
  // gone by the time the case runs.
  const auto offerFor = [](const std::string& device) {
    return [device](CloudPairingLedger& ledger, support::Date at) {
      ASSERT_TRUE(ledger.issue({nonce, at.addingSeconds(60), at.addingSeconds(120)}, device, at));
    };
  };
  const std::vector<Case> cases = {
      {"a first offer", [](Harness&) {}, 300, true, false},
      {"beside an offer to another device", [&](Harness& h) { storeLedger(h, offerFor("device-2")); }, 300, true,
       false},
      {"a live offer for the device already", [&](Harness& h) { storeLedger(h, offerFor("device-1")); }, 300, false,
       false},
      {"an offer already expired", [](Harness&) {}, 0, false, false},
      {"a slot that admits the device already",
       [](Harness& h) {
         // The slot is written directly into the ledger, with no offer beside it, so the refusal
         // can come from the slot alone.
         storeLedger(h, [](CloudPairingLedger& ledger, support::Date at) {
           ledger.slots["device-1"] = {"device-1", nonce, at.addingSeconds(60), at.addingSeconds(120), false};
         });
       },
       300, false, false},
      {"sixteen live offers",
       [](Harness& h) {
         // The sixteen offers go to sixteen other devices, so it is their number that refuses the
         // next one and not an offer already held for `device-1`.
         storeLedger(h, [](CloudPairingLedger& ledger, support::Date at) {
           for (int i = 0; i < 16; ++i) {
             ASSERT_TRUE(ledger.issue({nonce, at.addingSeconds(60), at.addingSeconds(120)},
                                      "other-" + std::to_string(i), at));
           }
         });
       },
       300, false, false},
      {"new hellos refused", [](Harness& h) { h.engine->rejectNewHellos(); }, 300, false, false},
      {"the pairing window invalidated", [](Harness& h) { h.slots.pairing->invalidatePairingWindow(); }, 300, false,
       false},
      {"a ledger that cannot be read", [](Harness& h) { h.keyStore->ledger = support::toBytes("{not json"); }, 300,
       false, true},
      {"a ledger that cannot be saved", [](Harness& h) { h.keyStore->failSave = true; }, 300, false, true},
  };
  // A new harness per case keeps a refused hello or a failing save from leaking into the next one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    c.arrange(h);
    // Taken after the arrangement, so it includes a ledger the case stored, an unreadable one too,
    // and is empty when there is none.
    const std::optional<support::Bytes> before = h.keyStore->ledger;
    // With `expiresIn` 0 the offer expires exactly now and counts as expired, although its token
    // would last another 600 seconds.
    const support::Date expires = now(h).addingSeconds(c.expiresIn);
    const support::Date tokenExpires = now(h).addingSeconds(c.expiresIn + 600);
    const bool offered = h.run(h.slots.pairing->offerCloudPairing("device-1", nonce, expires, tokenExpires));
    EXPECT_EQ(offered, c.stored);
    // A refusal by rule is silent; a ledger that cannot be read or saved is what gets logged,
    // once.
    EXPECT_EQ(h.log->count("pairingOfferPersistenceFailed"), c.persistenceFailure ? 1u : 0u);
    if (!c.stored) {
      // The stored bytes are compared undecoded, which also covers the ledger that is not JSON.
      EXPECT_EQ(h.keyStore->ledger, before);
      continue;
    }
    ASSERT_TRUE(h.keyStore->ledger);
    const CloudPairingLedger ledger = CloudPairingLedger::decode(*h.keyStore->ledger);
    EXPECT_EQ(ledger.offer("device-1", now(h)), (CloudPairingLedger::Offer{nonce, expires, tokenExpires}));
    // What was there before is kept.
    if (before) {
      // Among the stored cases, the one with an offer to `device-2` arranges a ledger first; that
      // offer must survive with its nonce and both dates unchanged.
      const CloudPairingLedger earlier = CloudPairingLedger::decode(*before);
      for (const auto& [key, offer] : *earlier.offers) EXPECT_EQ(ledger.offer(key, now(h)), offer);
    }
  }
}

}  // namespace pairing_offer_test
