// The pairing book: the revocation markers loaded when the engine starts, and
// the authorization tests that requests acting for a device hold.

#include "connector/pairing/pairing_book.h"

#include <gtest/gtest.h>

#include "connector/engine/tests/engine_fakes.h"

namespace pairing_book_test {

using namespace engine_fakes;
using namespace varn;
using varn::connector::PairingBook;

// The stored list names one device twice. The book's set holds it once, while the logged count is
// 2, the number of markers read rather than of distinct devices.
TEST(PairingBook, PersistentRevocationsAreLoadedOnceAndCountedWhenTheEngineStarts) {
  Harness h;
  h.keyStore->revoked = {"dev-a", "dev-a"};
  h.engine->start();
  EXPECT_EQ(h.slots.pairing->revokedDevices(), (std::set<std::string>{"dev-a"}));
  const auto records = h.log->withEvent("revokedMarkersLoaded");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].category, "pairing.device");
  EXPECT_EQ(records[0].message, "persistent revocation markers loaded");
  EXPECT_EQ(records[0].fields.at("count"), observability::public_("2"));

  // With no markers stored, starting the engine writes no such record at all.
  Harness none;
  none.engine->start();
  EXPECT_EQ(none.log->count("revokedMarkersLoaded"), 0u);
}

// The returned function tests the state anew at each call: readmitting the device makes the same
// function true again, but after a new epoch it is false and a fresh authorization is needed.
TEST(PairingBook, AnAuthorizationEndsWithARevocationANewEpochOrRefusedHellos) {
  Harness h;
  PairingBook& book = *h.slots.pairing;
  const std::function<bool()> first = book.authorization("dev-a");
  EXPECT_TRUE(first());
  book.revoke("dev-a");
  EXPECT_FALSE(first());
  book.readmit("dev-a");
  EXPECT_TRUE(first());
  book.advanceAuthEpoch();
  EXPECT_FALSE(first());
  const std::function<bool()> second = book.authorization("dev-a");
  EXPECT_TRUE(second());
  // Neither the epoch nor the device's revocation changes here; refusing hellos is enough to end
  // the authorization.
  h.engine->rejectNewHellos();
  EXPECT_FALSE(second());
}

}  // namespace pairing_book_test
