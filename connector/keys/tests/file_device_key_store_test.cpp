// The file device key store on a real directory: layout and permissions, the
// contract's rules, hostile device ids, and writes killed midway.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "connector/keys/connector_stores.h"
#include "connector/keys/file_device_key_store.h"
#include "connector/keys/push_slot_stores.h"
#include "connector/keys/tests/keys_test_support.h"
#include "crypto/key_agreement.h"
#include "support/base64.h"
#include "support/tests/expect_raises.h"

namespace varn::connector {
namespace file_device_key_store_test {

using keys_testing::CapturedLog;
using keys_testing::fileText;
using keys_testing::modeOf;
using keys_testing::TemporaryDirectory;
using keys_testing::writeText;
namespace fs = std::filesystem;

support::Bytes bytes(std::string_view text) { return support::Bytes(text.begin(), text.end()); }

// The key is the seed repeated 32 times, so equal seeds give the same device id whatever the name.
// The half second in the pairing date has an exact binary form, so it survives the trip through
// the JSON file and can be compared for equality.
DeviceRecord device(std::uint8_t seed, std::optional<std::string> name = "Phone") {
  return DeviceRecord(support::Bytes(32, seed), std::move(name), support::Date::fromUnixSeconds(1'700'000'000.5));
}

// Member order matters: `dir` is derived from `temp`, and `store` takes `dir` and a sink that
// points into `log`. Members are destroyed in reverse, so the store goes before the log and the
// folder it uses.
struct Fixture {
  TemporaryDirectory temp;
  CapturedLog log;
  std::string dir = temp.sub("instance/keychain");
  FileDeviceKeyStore store{dir, log.sink()};
  fs::path at(const std::string& name) const { return fs::path(dir) / name; }
};

TEST(FileDeviceKeyStore, CreatesItsFolderAndKeyPrivatelyAndKeepsTheKey) {
  Fixture f;
  const support::Bytes key = f.store.connectorPrivateKey();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(modeOf(f.dir), 0700u);
  EXPECT_EQ(modeOf(f.at("connector-private")), 0600u);
  // The file holds the base64 text and nothing after it, not even a newline. The next call must
  // return the stored key rather than make another.
  EXPECT_EQ(fileText(f.at("connector-private")), support::base64Encode(key));
  EXPECT_EQ(f.store.connectorPrivateKey(), key);
  EXPECT_TRUE(f.store.identityKeyDates().pairing.has_value());
  // No signing pair has been asked for yet, so only the pairing key has a date.
  EXPECT_FALSE(f.store.identityKeyDates().signing.has_value());
}

TEST(FileDeviceKeyStore, ALostKeyWithPairedDevicesIsIdentityLostAndWritesNothing) {
  Fixture f;
  // The device on record is what turns a missing key into an error. With no readable device, the
  // end of this test gets a fresh key instead.
  f.store.upsert(device(1));
  // The empty string stands for a missing file; the other two are written as contents the store
  // must not accept as a key.
  for (const std::string content : {"", "bm90IGEga2V5", "not base64!"}) {
    if (content.empty()) {
      fs::remove(f.at("connector-private"));
    } else {
      writeText(f.at("connector-private"), content);
    }
    EXPECT_RAISES(KeychainError::identityLost, f.store.connectorPrivateKey()) << "no identityLost for " << content;
    // The file may exist only where the test wrote it. In the removed case, a file here would mean
    // the store had made a new key despite the paired device.
    EXPECT_EQ(fs::exists(f.at("connector-private")), !content.empty());
  }
  // Only an undecodable device file: a new key is made.
  fs::remove(f.at("device-" + device(1).deviceID() + ".json"));
  // A lone brace does not parse, so this file does not count as a paired device and cannot block
  // the new key.
  writeText(f.at("device-0000000000000000.json"), "{");
  fs::remove(f.at("connector-private"));
  EXPECT_EQ(f.store.connectorPrivateKey().size(), 32u);
}

TEST(FileDeviceKeyStore, DeviceFilesNoncesAndTombstones) {
  Fixture f;
  const DeviceRecord phone = device(2);
  f.store.upsert(phone);
  f.store.storePairingNonce(phone.deviceID(), bytes("nonce-1"));
  EXPECT_EQ(f.store.deviceRecords(), std::vector<DeviceRecord>{phone});
  EXPECT_EQ(f.store.pairingNonce(phone.deviceID()), bytes("nonce-1"));
  const std::string stored = fileText(f.at("device-" + phone.deviceID() + ".json"));
  // The nonce lives inside the device's own JSON file as base64, beside the pairing date with its
  // fraction.
  EXPECT_NE(stored.find("\"pairingNonce\":\"" + support::base64Encode(bytes("nonce-1")) + "\""), std::string::npos);
  EXPECT_NE(stored.find("\"pairedAt\":1700000000.5"), std::string::npos);

  // Removal keeps the nonce as a tombstone; a later upsert takes it back.
  f.store.remove(phone.deviceID());
  EXPECT_TRUE(f.store.deviceRecords().empty());
  EXPECT_EQ(fileText(f.at("retired-nonce-" + phone.deviceID())), support::base64Encode(bytes("nonce-1")));
  EXPECT_EQ(f.store.pairingNonce(phone.deviceID()), bytes("nonce-1"));
  // A second removal and upsert repeat the round trip, so the nonce has to survive more than one
  // cycle of being retired and taken back.
  f.store.upsert(phone);
  f.store.remove(phone.deviceID());
  f.store.upsert(phone);
  EXPECT_EQ(f.store.pairingNonce(phone.deviceID()), bytes("nonce-1"));

  // A nonce for a device without a file creates nothing.
  f.store.storePairingNonce(device(3).deviceID(), bytes("x"));
  EXPECT_FALSE(fs::exists(f.at("device-" + device(3).deviceID() + ".json")));

  // A file named for one id whose key has another fingerprint is answered under the fingerprint.
  fs::copy_file(f.at("device-" + phone.deviceID() + ".json"), f.at("device-aaaaaaaaaaaaaaaa.json"));
  std::vector<std::string> ids;
  for (const DeviceRecord& r : f.store.deviceRecords()) ids.push_back(r.deviceID());
  // Both files hold the same key, so the same id comes back twice. The id in the copied file's
  // name never appears, and duplicates are not merged.
  EXPECT_EQ(ids, (std::vector<std::string>{phone.deviceID(), phone.deviceID()}));
}

TEST(FileDeviceKeyStore, NoncesDeadlinesAndRejectedReviewNoncesAreByteExact) {
  Fixture f;
  f.store.setPendingPairingNonce(bytes("pending"));
  EXPECT_EQ(fileText(f.at("pairing-nonce")), support::base64Encode(bytes("pending")));
  // One trailing newline is enough to make the stored nonce unreadable, and the store then answers
  // as if there were none.
  writeText(f.at("pairing-nonce"), support::base64Encode(bytes("pending")) + "\n");
  EXPECT_EQ(f.store.pendingPairingNonce(), std::nullopt);  // strict base64
  f.store.setPendingPairingNonce(std::nullopt);
  EXPECT_FALSE(fs::exists(f.at("pairing-nonce")));

  // The deadline is written in whole seconds with the fraction dropped, not rounded: 1700000000.9
  // becomes 1700000000.
  f.store.setReviewPairingDeadline(support::Date::fromUnixSeconds(1'700'000'000.9));
  EXPECT_EQ(fileText(f.at("review-pairing-deadline")), "1700000000");
  // Reading is more lenient than writing: surrounding whitespace is ignored and a fraction is
  // kept, while text that is no number, or an empty file, means no deadline.
  const struct {
    const char* text;
    std::optional<double> seconds;
  } deadlines[] = {{" 1700000000\n", 1'700'000'000}, {"1700000000.25", 1'700'000'000.25}, {"soon", std::nullopt},
                   {"", std::nullopt}};
  for (const auto& c : deadlines) {
    writeText(f.at("review-pairing-deadline"), c.text);
    const std::optional<support::Date> read = f.store.reviewPairingDeadline();
    EXPECT_EQ(read.has_value(), c.seconds.has_value()) << c.text;
    if (read && c.seconds) {
      EXPECT_DOUBLE_EQ(read->unixSeconds(), *c.seconds) << c.text;
    }
  }

  // No review nonce: the deadline goes, the list stays.
  f.store.rejectReviewPairingNonce();
  EXPECT_FALSE(fs::exists(f.at("review-pairing-deadline")));
  EXPECT_FALSE(fs::exists(f.at("review-rejected-nonces")));
  // Each rejection appends its nonce to the list and clears both the nonce and its deadline. The
  // list is joined by newlines, oldest first, with none after the last line.
  for (const char* nonce : {"r1", "r2", "r3"}) {
    f.store.setReviewPairingNonce(bytes(nonce));
    f.store.setReviewPairingDeadline(support::Date::fromUnixSeconds(2'000'000'000));
    f.store.rejectReviewPairingNonce();
  }
  EXPECT_EQ(fileText(f.at("review-rejected-nonces")), support::base64Encode(bytes("r1")) + "\n" +
                                                         support::base64Encode(bytes("r2")) + "\n" +
                                                         support::base64Encode(bytes("r3")));
  EXPECT_EQ(f.store.reviewPairingNonce(), std::nullopt);
  EXPECT_EQ(f.store.reviewPairingDeadline(), std::nullopt);
}

// The rejected list grew without bound: it keeps the newest ones now.
TEST(FileDeviceKeyStore, RejectedReviewNoncesAreCappedOldestFirst) {
  Fixture f;
  const std::size_t cap = DeviceKeyStoring::maximumRejectedReviewNonces;
  // The nonces run from review-0 to review-(cap + 2), three more than fit. The three oldest drop
  // out, so the list starts at review-3.
  for (std::size_t i = 0; i < cap + 3; ++i) {
    f.store.setReviewPairingNonce(bytes("review-" + std::to_string(i)));
    f.store.rejectReviewPairingNonce();
  }
  const std::vector<support::Bytes> rejected = f.store.rejectedReviewNonces();
  ASSERT_EQ(rejected.size(), cap);
  EXPECT_EQ(rejected.front(), bytes("review-3"));
  EXPECT_EQ(rejected.back(), bytes("review-" + std::to_string(cap + 2)));
}

// A device id went into a file name unchecked: "../" wrote outside the folder.
TEST(FileDeviceKeyStore, HostileDeviceIDsAreRefusedAtEveryOperation) {
  Fixture f;
  // One valid device gives the final count something to protect: it must still be the only record
  // after all the refused calls.
  f.store.upsert(device(4));
  // The list covers path parts, wrong lengths, upper case and a letter past f. The NUL entry needs
  // its explicit length: 15 characters plus the NUL make 16, so a check of length alone would let
  // it through.
  const std::vector<std::string> hostile = {"../escape", "/etc/passwd", "..", "",         "ABCDEF0123456789",
                                            "abc",       std::string("0123456789abcde\0", 16), "0123456789abcdef0",
                                            "0123456789abcdeg"};
  for (const std::string& id : hostile) {
    // A lookup with a bad id answers nothing instead of throwing; the four changing operations
    // below must throw.
    EXPECT_EQ(f.store.pairingNonce(id), std::nullopt);
    // True only when the call throws `invalidDeviceID`. A call that returns normally, or fails
    // with another `support::Error`, counts as not refused.
    const auto refused = [&](const std::function<void()>& call) {
      try {
        call();
      } catch (const support::Error& e) {
        return e.is(DeviceKeyStoreError::invalidDeviceID);
      }
      return false;
    };
    EXPECT_TRUE(refused([&] { f.store.remove(id); })) << id;
    EXPECT_TRUE(refused([&] { f.store.storePairingNonce(id, bytes("n")); })) << id;
    EXPECT_TRUE(refused([&] { f.store.markRevoked(id); })) << id;
    EXPECT_TRUE(refused([&] { f.store.clearRevokedMarker(id); })) << id;
  }
  // Nothing was written outside (or beside) the folder's own items.
  std::vector<std::string> names;
  // This lists the top temporary folder, two levels above the store's items, where only the first
  // part of the store's own path may appear.
  for (const auto& entry : fs::directory_iterator(f.temp.path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"instance"});
  EXPECT_EQ(f.store.revokedMarkerDeviceIDs(), std::vector<std::string>{});
  EXPECT_EQ(f.store.deviceRecords().size(), 1u);
}

TEST(FileDeviceKeyStore, SigningKeysLedgerAndReset) {
  Fixture f;
  const SignKeyPair signing = f.store.signingKeyPair();
  // The signing file is the private JWK text itself, not base64 as for the pairing key.
  EXPECT_EQ(fileText(f.at("connector-signing")),
            std::string(signing.privateKeyJWK.begin(), signing.privateKeyJWK.end()));
  EXPECT_EQ(f.store.signingKeyPair(), signing);
  writeText(f.at("connector-signing"), "{}");
  EXPECT_NE(f.store.signingKeyPair(), signing);  // an unusable document is replaced

  // Unlike `signingKeyPair()`, this getter never makes a pair: it answers nothing until one is
  // saved.
  EXPECT_EQ(f.store.pushSigningKeyPair(), std::nullopt);
  const SignKeyPair push = RelayRegistration::generateSignKeyPair();
  f.store.savePushSigningKeyPair(push);
  EXPECT_EQ(f.store.pushSigningKeyPair(), push);
  SignKeyPair mismatched = push;
  // The public half now belongs to another pair. Saving raises no error, but the read finds that
  // the halves do not match and answers nothing.
  mismatched.publicKeyB64 = RelayRegistration::generateSignKeyPair().publicKeyB64;
  f.store.savePushSigningKeyPair(mismatched);
  EXPECT_EQ(f.store.pushSigningKeyPair(), std::nullopt);

  EXPECT_EQ(f.store.cloudPairingLedger(), std::nullopt);
  f.store.saveCloudPairingLedger(bytes("{\"slots\":{}}"));
  EXPECT_EQ(f.store.cloudPairingLedger(), bytes("{\"slots\":{}}"));
  fs::remove(f.at("cloud-pairing-ledger"));
  // A folder under the item's name makes the read itself fail. That must throw, so that a ledger
  // which cannot be read is not taken for one that was never saved.
  fs::create_directory(f.at("cloud-pairing-ledger"));
  EXPECT_THROW(f.store.cloudPairingLedger(), std::system_error);
  fs::remove(f.at("cloud-pairing-ledger"));

  const DeviceRecord phone = device(5);
  f.store.upsert(phone);
  f.store.markRevoked(phone.deviceID());
  f.store.markRevoked("1111111111111111");
  writeText(f.at("retired-nonce-2222222222222222"), "bm9uY2U=");
  // A marker counts by its file name, whatever its contents. The three markers are the phone, the
  // id of ones, which has no device record, and this one; the retired nonce is not among them.
  writeText(f.at("revoked-3333333333333333"), "whatever");
  EXPECT_EQ(f.store.revokedMarkerDeviceIDs().size(), 3u);
  writeText(f.at("push-capability-slot"), "{}");  // another store's file in the same folder
  // The reset takes the device file, tombstone, markers, ledger and both signing pairs.
  // `KeychainDeviceKeyStore` differs here: its `signingKeyPair()` survives a reset.
  f.store.resetIdentity();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(f.dir)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"push-capability-slot"});
}

TEST(FileDeviceKeyStore, FailedWritesAreLoggedWithTheirFixedText) {
  Fixture f;
  const DeviceRecord phone = device(6, "Old");
  f.store.setPendingPairingNonce(bytes("first"));  // makes the folder
  // Each item's name taken by a folder: its replacement cannot land.
  for (const std::string& name : {"device-" + phone.deviceID() + ".json", std::string("pairing-nonce"),
                                 std::string("review-pairing-nonce"), std::string("review-pairing-deadline"),
                                 std::string("review-rejected-nonces")}) {
    fs::remove(f.at(name));
    fs::create_directory(f.at(name));
  }
  f.store.upsert(phone);
  f.store.setPendingPairingNonce(bytes("lost"));
  f.store.setReviewPairingNonce(bytes("lost"));
  f.store.setReviewPairingDeadline(support::Date{});
  // These setters return nothing and do not throw on a failed write, so the log is the only sign
  // of it: one entry for each call, in call order.
  EXPECT_EQ(f.log.messages(), (std::vector<std::string>{"upsert device failed", "file set nonce failed",
                                                        "file set review nonce failed",
                                                        "file set review deadline failed"}));
  EXPECT_EQ(f.log.entries.at(0).category, "connector.file-keystore");
  EXPECT_EQ(f.log.entries.at(0).level, observability::LogLevel::error);
  // A rejection whose list cannot be written keeps the review nonce and its deadline.
  fs::remove(f.at("review-pairing-nonce"));
  fs::remove(f.at("review-pairing-deadline"));
  f.store.setReviewPairingNonce(bytes("kept"));
  f.store.setReviewPairingDeadline(support::Date::fromUnixSeconds(2'000'000'000));
  // The list's name is still taken by a folder, so the append fails. The nonce may be cleared only
  // after the list is saved; otherwise it would be in neither place and no longer count as
  // rejected.
  f.store.rejectReviewPairingNonce();
  EXPECT_EQ(f.log.messages().back(), "file reject review nonce failed");
  EXPECT_EQ(f.store.reviewPairingNonce(), bytes("kept"));
  EXPECT_TRUE(f.store.reviewPairingDeadline().has_value());
}

// A process killed with SIGKILL in the middle of its writes leaves every item
// it wrote before whole, and the item it was writing old or new.
TEST(FileDeviceKeyStore, WritesKilledMidwayLoseNoEarlierItem) {
  Fixture f;
  const support::Bytes key = f.store.connectorPrivateKey();
  f.store.upsert(device(7));
  f.store.storePairingNonce(device(7).deviceID(), bytes("first"));
  // The child signals after pass number `round`, so the kill comes after at least one full pass in
  // round 0 and at least eight in round 7, at varying points of the writing.
  for (int round = 0; round < 8; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      // The child opens a store of its own on the same folder, as a separate process would.
      FileDeviceKeyStore writer(f.dir, nullptr);
      for (std::uint64_t i = 0;; ++i) {
        writer.setPendingPairingNonce(bytes("pending-" + std::to_string(i)));
        writer.upsert(device(8, "Writer " + std::to_string(i)));
        // The 4096-byte nonce makes the device file larger, which gives the kill more chance to
        // land inside a write.
        writer.storePairingNonce(device(8).deviceID(), bytes(std::string(4096, 'n')));
        // The loop has no exit: the child writes on until it is killed and never returns into the
        // test runner. The odd cast discards a result that the compiler may insist on being used.
        if (i == static_cast<std::uint64_t>(round)) (void)!::write(ready[1], "x", 1);
      }
    }
    ::close(ready[1]);
    char byte = 0;
    // This read blocks until the child has finished a full pass, so the pending nonce and the
    // record of device 8 must both exist when they are checked below.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);  // the child is inside its write loop
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting for the child ensures that it is dead, and its writes over, before the folder is
    // read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready[0]);
    EXPECT_EQ(f.store.connectorPrivateKey(), key);
    EXPECT_EQ(f.store.pairingNonce(device(7).deviceID()), bytes("first"));
    const std::optional<support::Bytes> pending = f.store.pendingPairingNonce();
    ASSERT_TRUE(pending.has_value());
    // Only the eight-character prefix is fixed. The number after it depends on which write the
    // kill interrupted, and both the old and the new value are valid.
    EXPECT_EQ(std::string(pending->begin(), pending->begin() + 8), "pending-");
    // Devices 7 and 8 must both decode; a half-written file would drop out of the count.
    ASSERT_EQ(f.store.deviceRecords().size(), 2u);
  }
  // The next write clears what the killed writers left behind.
  f.store.setPendingPairingNonce(bytes("last"));
  for (const auto& entry : fs::directory_iterator(f.dir)) {
    // Unfinished writes show up as names that start with a dot, so none may remain.
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

// Writers in several threads share one folder, each through a store of its
// own: every write lands, whatever the others sweep meanwhile, and nothing
// is left behind.
TEST(FileDeviceKeyStore, ManyWritersIntoOneFolderLoseNoWrite) {
  Fixture f;
  (void)f.store.connectorPrivateKey();  // makes the folder
  constexpr int kThreads = 8;
  constexpr int kWrites = 60;
  // Each thread gets its own log, because `CapturedLog` has no lock. The vector has its full size
  // before the sinks are made, so the logs they point to never move.
  std::vector<CapturedLog> logs(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&f, &logs, t] {
      FileDeviceKeyStore writer(f.dir, logs[static_cast<std::size_t>(t)].sink());
      for (int i = 0; i < kWrites; ++i) {
        // Seeds 10 to 17 give each thread a device file of its own, while all of them compete for
        // the single pending nonce file.
        writer.upsert(device(static_cast<std::uint8_t>(10 + t), "Writer " + std::to_string(i)));
        writer.setPendingPairingNonce(bytes("pending-" + std::to_string(t)));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // A failed write would only be logged, so empty logs show that none was reported as failed.
  for (const CapturedLog& log : logs) EXPECT_EQ(log.messages(), std::vector<std::string>{});
  const std::vector<DeviceRecord> records = f.store.deviceRecords();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads));
  // Each thread writes its record in order, so the name left must be from its last pass, "Writer
  // 59".
  for (const DeviceRecord& record : records) EXPECT_EQ(record.deviceName(), "Writer " + std::to_string(kWrites - 1));
  for (const auto& entry : fs::directory_iterator(f.dir)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }
}

TEST(ConnectorStores, AnInstanceDirectoryHoldsEveryStoreAndThePushKeyIsMadeOnce) {
  TemporaryDirectory temp;
  const ConnectorStores stores = makeConnectorStores(temp.sub("instance"), {nullptr, nullptr, nullptr});
  // The casts check that the instance directory was given the file-based stores and not another
  // kind.
  ASSERT_NE(dynamic_cast<FileDeviceKeyStore*>(stores.deviceKeys.get()), nullptr);
  ASSERT_NE(dynamic_cast<FilePushSlotStore*>(stores.pushSlots.get()), nullptr);
  EXPECT_EQ(stores.orgState->filePath(), temp.sub("instance/org-state/org-state.json"));
  const std::optional<SignKeyPair> made = ensurePushSigningKeyPair(*stores.deviceKeys);
  ASSERT_TRUE(made);
  EXPECT_TRUE(fs::exists(temp.path() / "instance/keychain/push-host-signing"));
  // The second call must find the saved pair and return it, not make a new one.
  EXPECT_EQ(ensurePushSigningKeyPair(*stores.deviceKeys), made);
}

}  // namespace file_device_key_store_test
}  // namespace varn::connector
