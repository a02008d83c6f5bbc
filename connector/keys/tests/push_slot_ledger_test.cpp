// The push slot ledger's rules on both roads, its document and its earlier
// form, and the file store over it (permissions, failed saves, revocation
// that outlives the store object).
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "connector/keys/push_slot_ledger.h"
#include "connector/keys/push_slot_stores.h"
#include "connector/keys/tests/keys_test_support.h"
#include "support/task_handle.h"

namespace varn::connector {
namespace push_slot_ledger_test {

using keys_testing::CapturedLog;
using keys_testing::fileText;
using keys_testing::modeOf;
using keys_testing::TemporaryDirectory;
using keys_testing::writeText;
using pairing::PushControlWire::Action;
using pairing::PushControlWire::Request;
namespace fs = std::filesystem;

// The defaults let a test send an exact repeat, or change a single field of it.
Request reg(std::int64_t v, std::string cap = "Y2Fw", std::string privacy = "show") {
  return Request(Action::registration, v, std::move(cap), std::move(privacy));
}
Request clear(std::int64_t v) { return Request(Action::clear, v); }

// Runs one task to its end on an event loop of its own. ioc.run() returns only when no work is
// left, so the locals captured by reference outlive the coroutine. The task must deliver a value,
// because out is read without a check.
template <class T>
T run(support::Task<T> task) {
  boost::asio::io_context ioc;
  std::optional<T> out;
  support::spawn(ioc.get_executor(), [&]() -> support::Task<void> { out = co_await std::move(task); });
  ioc.run();
  return std::move(*out);
}
void run(support::Task<void> task) {
  boost::asio::io_context ioc;
  support::spawn(ioc.get_executor(), [&]() -> support::Task<void> { co_await std::move(task); });
  ioc.run();
}

// These three are typed as the whole result variant, so that they compare directly with what
// applyCloud returns. The number in a superseded result is the version that stands in the way.
CloudPushWriteResult superseded(std::int64_t v) { return CloudPushSuperseded{v}; }
const CloudPushWriteResult committed = CloudPushCommitted{};
const CloudPushWriteResult unavailable = CloudPushUnavailable{};

TEST(PushSlotLedger, CloudWritesAreOrderedPerDeviceAndTheLatestRegistrationWins) {
  PushSlotLedger l;
  EXPECT_EQ(l.cloudRevision("A"), 0);
  EXPECT_EQ(l.applyCloud(reg(1), "A"), committed);
  EXPECT_EQ(l.active->owner, "A");
  // Besides the active slot, the ledger keeps each device's last version and action, which later
  // writes are measured against.
  EXPECT_EQ(l.latest.at("A"), (PushSlotLedger::Change{1, Action::registration}));
  // The copy shows that a repeat is answered as committed without changing anything, so sending
  // the same request twice does no harm.
  const PushSlotLedger before = l;
  EXPECT_EQ(l.applyCloud(reg(1), "A"), committed);  // an exact repeat
  EXPECT_EQ(l, before);
  // At an equal version only an identical request passes. Another capability, another privacy
  // value or another action is refused with the version already taken.
  EXPECT_EQ(l.applyCloud(reg(1, "b3RoZXI="), "A"), superseded(1));
  EXPECT_EQ(l.applyCloud(reg(1, "Y2Fw", "hide"), "A"), superseded(1));
  EXPECT_EQ(l.applyCloud(clear(1), "A"), superseded(1));
  // Versions may jump, here from 1 to 9, but not go back: 3 is then refused with 9.
  EXPECT_EQ(l.applyCloud(reg(9), "A"), committed);
  EXPECT_EQ(l.applyCloud(reg(3), "A"), superseded(9));
  EXPECT_EQ(l.applyCloud(clear(1), "B"), committed);  // B clears; A's slot stays
  EXPECT_EQ(l.active->owner, "A");
  EXPECT_EQ(l.applyCloud(reg(1, "Yg=="), "B"), superseded(1));  // B's own last change was a clear at 1
  EXPECT_EQ(l.applyCloud(reg(1, "Yg=="), "C"), committed);      // C's 1 replaces A's 9
  EXPECT_EQ(l.active->owner, "C");
  // A request that cannot be applied at all, such as a metadata action or a registration without
  // capability and privacy, is unavailable rather than superseded.
  EXPECT_EQ(l.applyCloud(Request(Action::metadata), "C"), unavailable);
  EXPECT_EQ(l.applyCloud(Request(Action::registration, 2), "C"), unavailable);
}

TEST(PushSlotLedger, AnUnownedSlotAndTheLocalRoad) {
  PushSlotLedger l;
  // The local road names no device, so the slot has no owner. applyLocal answers the accepted
  // version, or nullopt when it refuses.
  EXPECT_EQ(l.applyLocal("register", "Y2Fw", 5, "show"), 5);
  l.active->stale = true;
  // A has made no change of its own, yet it is told 5: the version of an unowned slot counts for a
  // device that asks.
  EXPECT_EQ(l.cloudRevision("A"), 5);
  // The refusals are tried on a copy, so that l is untouched for the adoption below.
  PushSlotLedger other = l;
  EXPECT_EQ(other.applyCloud(reg(5, "b3RoZXI="), "A"), superseded(5));
  EXPECT_EQ(other.applyCloud(reg(4), "A"), superseded(5));
  EXPECT_EQ(l.applyCloud(reg(5), "A"), committed);  // adopts the slot, keeps the stale mark
  EXPECT_TRUE(l.active->stale);
  EXPECT_EQ(l.applyLocal("register", "Y2Fw", 9, "show"), std::nullopt);  // owned: refused
  EXPECT_EQ(l.applyLocal("clear", std::nullopt, 9, std::nullopt), std::nullopt);

  PushSlotLedger local;
  EXPECT_EQ(local.applyLocal("register", "Y2Fw", 5, "show"), 5);
  EXPECT_EQ(local.applyLocal("register", "Y2Fw", 4, "show"), std::nullopt);
  local.active->stale = true;
  // On the local road an equal version is accepted even with other content, unlike on the cloud
  // road, and it takes the stale mark away.
  EXPECT_EQ(local.applyLocal("register", "Y2Fw", 5, "hide"), 5);
  EXPECT_FALSE(local.active->stale);
  EXPECT_EQ(local.applyLocal("clear", std::nullopt, 1, std::nullopt), 1);  // below the slot's version
  EXPECT_FALSE(local.active);
  // Action names are case-sensitive.
  EXPECT_EQ(local.applyLocal("Register", "Y2Fw", 5, "show"), std::nullopt);
}

TEST(PushSlotLedger, DocumentAndItsEarlierForm) {
  PushSlotLedger l;
  l.applyCloud(reg(2), "A");
  // Put in directly, because this test is about the document and not about how revocation fills
  // the set.
  l.revokedOwners.insert("Z");
  // Names are written in alphabetical order, and the registration action appears as "register".
  // The empty ledger below shows that a missing slot and an empty revoked set are left out, while
  // latest is written even when empty.
  EXPECT_EQ(l.encode(),
            R"({"active":{"capabilityB64":"Y2Fw","owner":"A","privacy":"show","stale":false,"version":2},)"
            R"("latest":{"A":{"action":"register","version":2}},"revokedOwners":["Z"]})");
  EXPECT_EQ(PushSlotLedger::decode(support::asBytes(l.encode())), l);
  EXPECT_EQ(PushSlotLedger{}.encode(), R"({"latest":{}})");
  // The earlier form is the bare slot object. It decodes to an active slot without an owner and
  // with no per-device history.
  const PushSlotLedger legacy = PushSlotLedger::decode(
      support::asBytes(std::string_view(R"({"capabilityB64":"Y2Fw","version":3,"privacy":"hide","stale":true})")));
  ASSERT_TRUE(legacy.active);
  EXPECT_EQ(*legacy.active, (PushSlot{"Y2Fw", 3, "hide", true, std::nullopt}));
  EXPECT_TRUE(legacy.latest.empty());
  // JSON of the wrong shape gives an empty ledger instead of an exception.
  EXPECT_EQ(PushSlotLedger::decode(support::asBytes(std::string_view("[1,2]"))), PushSlotLedger{});
}

TEST(PushSlotStores, FileStoreSavesPrivatelyAndReportsFailedSaves) {
  TemporaryDirectory temp;
  CapturedLog log;
  const std::string dir = temp.sub("keychain");
  FilePushSlotStore store(dir, log.sink());
  EXPECT_EQ(run(store.current()), std::nullopt);
  EXPECT_EQ(run(store.apply("register", "Y2Fw", 1, "show")), 1);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(fs::path(dir) / "push-capability-slot"), 0600u);
  // The file is replaced behind the store's back. current() then answers 7, so it goes by the file
  // and not by the version 1 it saved before.
  writeText(fs::path(dir) / "push-capability-slot", R"({"capabilityB64":"b2xk","version":7,"privacy":"show","stale":false})");
  EXPECT_EQ(run(store.current())->version, 7);  // the earlier form
  EXPECT_EQ(run(store.apply("register", "Y2Fw", 8, "show")), 8);
  // The next save has turned the earlier form into today's document, recognised by its latest
  // member.
  EXPECT_NE(fileText(fs::path(dir) / "push-capability-slot").find("\"latest\":{}"), std::string::npos);

  // The slot's file name taken by a folder: saves fail.
  fs::remove(fs::path(dir) / "push-capability-slot");
  fs::create_directory(fs::path(dir) / "push-capability-slot");
  // A failed save shows as nullopt on the local road and as unavailable on the cloud road; neither
  // claims success.
  EXPECT_EQ(run(store.apply("register", "Y2Fw", 9, "show")), std::nullopt);
  EXPECT_EQ(run(store.applyCloud(reg(20), "A", [] { return true; })), unavailable);
  // PushSlotStorage works through a load and a save function. Here loading finds a slot and saving
  // always fails.
  std::optional<support::Bytes> document = support::toBytes(PushSlotLedger{PushSlot{"Y2Fw", 1, "show", false, {}}, {}, {}}.encode());
  PushSlotStorage failing([&] { return document; }, [](support::ByteView) { return false; }, log.sink());
  failing.markStale();
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Failed to persist stale push slot"});
  // The mark that could not be saved does not linger in memory.
  EXPECT_FALSE(failing.current()->stale);
}

// The revoked-owner set lived only in memory: after a failed save of the
// removal, a restart brought the revoked device's slot back.
TEST(PushSlotStores, ARevokedOwnerStaysOutAcrossStoresAndFailedSaves) {
  TemporaryDirectory temp;
  CapturedLog log;
  const std::string dir = temp.sub("keychain");
  {
    // This store is gone at the end of the block, so the next one can know only what the file
    // says, as after a restart.
    FilePushSlotStore store(dir, log.sink());
    EXPECT_EQ(run(store.applyCloud(reg(3), "A", [] { return true; })), committed);
    // The callback has the last word: when it answers false, the write is unavailable. B's
    // registration left nothing behind, or current() would still show a slot once A is revoked.
    EXPECT_EQ(run(store.applyCloud(reg(4), "B", [] { return false; })), unavailable);
    run(store.revokeCloud("A"));
    EXPECT_EQ(run(store.current()), std::nullopt);
    // Before the revocation this exact repeat would have been committed; now it is refused with
    // A's own version.
    EXPECT_EQ(run(store.applyCloud(reg(3), "A", [] { return true; })), superseded(3));
  }
  {
    FilePushSlotStore again(dir, log.sink());
    EXPECT_EQ(run(again.applyCloud(reg(3), "A", [] { return true; })), superseded(3));
    // Revoking keeps the device's version, so the device can learn that it needs a number above 3.
    EXPECT_EQ(run(again.cloudRevision("A")), 3);
    // A new registration of its own, saved, readmits the device.
    EXPECT_EQ(run(again.applyCloud(reg(4), "A", [] { return true; })), committed);
    EXPECT_EQ(run(again.current())->owner, "A");
  }
  // The slot of the revoked owner stays hidden even when its removal cannot be saved.
  std::optional<support::Bytes> document;
  int saves = 0;
  // The first save works and later ones fail: the registration of C reaches the document, but its
  // revocation does not.
  PushSlotStorage failing([&] { return document; },
                          [&](support::ByteView bytes) {
                            if (++saves > 1) return false;
                            document = support::Bytes(bytes.begin(), bytes.end());
                            return true;
                          },
                          log.sink());
  EXPECT_EQ(failing.applyCloud(reg(1), "C", [] { return true; }), committed);
  failing.revoke("C");
  EXPECT_EQ(log.messages().back(), "Failed to persist push slot revocation");
  // The document still names C as owner, so the two refusals that follow rest on what the storage
  // object remembers.
  EXPECT_EQ(PushSlotLedger::decode(*document).active->owner, "C");
  EXPECT_EQ(failing.current(), std::nullopt);
  EXPECT_EQ(failing.applyCloud(reg(1), "C", [] { return true; }), superseded(1));
  InMemoryPushSlotStore memory;
  // Version 0 is accepted in an empty store.
  EXPECT_EQ(run(memory.apply("register", "Y2Fw", 0, "hide")), 0);
  EXPECT_EQ(run(memory.current())->privacy, "hide");
}

}  // namespace push_slot_ledger_test
}  // namespace varn::connector
