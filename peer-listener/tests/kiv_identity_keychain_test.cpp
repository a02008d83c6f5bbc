// The listener identity in a real keyring (scripts/with-keyring: each case in
// a process with its own private keyring) and in an instance's files: the
// install mode with each of its exits, loading and self-enrolment with the
// bootstrap record kept across a failed enrolment, and a keychain that does
// not answer; the removal of the connector's identity beside it.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "connector/engine/bridging_preferences.h"
#include "connector/keys/file_device_key_store.h"
#include "connector/keys/keychain_device_key_store.h"
#include "identity/file_credential_store.h"
#include "identity/identity_error.h"
#include "identity/keychain_credential_store.h"
#include "peer-bindings/tests/binding_test_support.h"
#include "peer-listener/kiv_identity_removal.h"
#include "peer-listener/kiv_iroh_identity.h"
#include "peer-listener/testing/listener_test_support.h"
#include "peer-protocol/pairing_records.h"
#include "support/base64.h"
#include "support/json_codec.h"

namespace varn::peer_listener {
namespace kiv_identity_keychain_test {

using net::testing::ScriptedReply;
using net::testing::ServedRequest;
using peer_bindings::testing::await;
using peer_bindings::testing::awaitError;
using support::Bytes;
using support::Task;
using testing::SessionRig;

// The rig's control service is on 127.0.0.1; the relay a fixed host.
const KivIdentityHosts kHosts{"127.0.0.1", "relay.test"};

// Writes the record by hand instead of encoding an identity, so that tests can compare the stored
// item with this exact text. The secret is one byte repeated 32 times: record(1) and record(2) are
// both valid and differ in nothing but the secret. The hosts match kHosts, and the token can be
// replaced to make the record invalid.
std::string record(char secretByte, const std::string& token = std::string(64, 'a')) {
  return std::string(R"({"control":"https://127.0.0.1","controlSigningKey":")") + support::base64Encode(Bytes(32, 7)) +
         R"(","secret":")" + support::base64Encode(Bytes(32, static_cast<std::uint8_t>(secretByte))) +
         R"(","kivToken":")" + token + R"(","relay":"https://relay.test"})";
}

// Runs the install mode on a pipe that holds the input, as reading uses the input up and a second
// install needs a pipe of its own. The descriptor is closed here once the install has returned.
KivIdentityInstallExit install(identity::ExclusiveCredentialStore& store, const std::string& input) {
  const int fd = testing::pipeHolding(input);
  auto exit = runIdentityInstall(fd, store, kHosts);
  ::close(fd);
  return exit;
}

// The identity item's two homes: the keyring, and the files of an instance
// directory of its own.
enum class StoreKind { keychain, files };

// Runs the same cases against the keyring and against files, through the interface both stores
// share. The scripted control service answers an enrolment in two steps, a challenge and then the
// enrolment itself, and notes what it was sent. The tests read those notes to tell whether the
// network was used and with which secret and token.
class IdentityStore : public ::testing::TestWithParam<StoreKind> {
 protected:
  void SetUp() override {
    rig.handler = [this](ServedRequest request) -> Task<ScriptedReply> {
      // Counted before the failure switch, so that a refused request counts as network use too.
      ++exchanges;
      // The switch is read at each request, so a test can let one launch fail and the next succeed
      // with the same handler.
      if (failEnrolment) co_return SessionRig::json(503, R"({"error":"busy"})");
      if (request.target == "/pairing/v1/kiv/challenge") {
        const auto body = support::parseJson(request.body);
        enrolledKiv = body["kiv"].get<std::string>();
        co_return SessionRig::json(200, R"({"nonce":")" + std::string(64, 'a') + R"(","expires":1900000100,"proof":")" +
                                            std::string(128, 'b') + R"("})");
      }
      // A target other than the challenge is taken for the enrolment. The token is noted here and
      // not at the challenge, so one entry in tokens means one enrolment request that got past the
      // failure switch.
      tokens.push_back(std::string(*request.headers.find("Authorization")));
      co_return SessionRig::json(200, R"({"signingKey":")" + std::string(64, 'c') + R"(","relay":"https://relay.test"})");
    };
  }

  // Notes the origin it was asked for and then hands out the rig's control whatever that origin
  // was, so the tests check the origin through the list.
  KivIrohIdentity::MakeControl makeControl() {
    return [this](std::string origin) {
      origins.push_back(origin);
      return rig.control();
    };
  }

  // Called from a member initialiser while the fixture is still being built, so it takes its
  // inputs as arguments and uses no fixture state. The keychain kind ignores the folder.
  static std::unique_ptr<identity::ExclusiveCredentialStore> make(StoreKind kind, const std::filesystem::path& folder) {
    if (kind == StoreKind::files) return std::make_unique<identity::FileCredentialStore>(folder);
    return std::make_unique<identity::KeychainCredentialStore>("varn-kiv.test.identity");
  }

  boost::asio::io_context io;
  SessionRig rig{io};
  peer_bindings::testing::TempDir folder;
  // Must come after folder, whose path it uses, and before store, which refers to the object it
  // owns.
  std::unique_ptr<identity::ExclusiveCredentialStore> owned = make(GetParam(), folder.path() / "keychain" / "identity");
  identity::ExclusiveCredentialStore& store = *owned;
  bool failEnrolment = false;
  int exchanges = 0;
  std::string enrolledKiv;
  std::vector<std::string> tokens;
  std::vector<std::string> origins;
};

// Takes one store through the install results in sequence; the later steps depend on what the
// earlier ones left in it. Text that does not parse gives identityImportFailed, while a record
// that parses but breaks a rule gives invalidConfiguration.
TEST_P(IdentityStore, InstallModeExits) {
  EXPECT_EQ(install(store, "not json"), (KivIdentityInstallExit{"identityImportFailed", 1}));
  EXPECT_EQ(install(store, record(1, std::string(64, 'A'))), (KivIdentityInstallExit{"invalidConfiguration", 1}));
  // Blank text is not JSON either, so this code, and not identityImportFailed, shows that the
  // length is checked before the text is parsed.
  EXPECT_EQ(install(store, std::string(5'000, ' ')), (KivIdentityInstallExit{"invalidConfiguration", 1}));
  // None of the three refused inputs left an item behind, which would otherwise get in the way of
  // the valid install below.
  EXPECT_FALSE(store.load(KivIrohIdentity::account));
  EXPECT_EQ(install(store, record(1)), (KivIdentityInstallExit{"", 0}));
  EXPECT_EQ(store.load(KivIrohIdentity::account), support::toBytes(record(1)));  // byte for byte
  EXPECT_EQ(install(store, record(1)), (KivIdentityInstallExit{"", 0}));         // the same again
  // A valid record with another secret does not replace the installed one; the load below confirms
  // that the first is still there.
  EXPECT_EQ(install(store, record(2)), (KivIdentityInstallExit{"identityAlreadyInstalled", 1}));
  EXPECT_EQ(store.load(KivIrohIdentity::account), support::toBytes(record(1)));
}

// An enrolment that failed leaves its bootstrap record under the same account. Installing over it
// fails with identityImportFailed and not with identityAlreadyInstalled, since the item found is
// not a finished identity.
TEST_P(IdentityStore, InstallOverABootstrapRecordFails) {
  failEnrolment = true;
  EXPECT_TRUE(awaitError(io, KivIrohIdentity::loadOrEnroll(store, kHosts, makeControl())));
  EXPECT_EQ(install(store, record(1)), (KivIdentityInstallExit{"identityImportFailed", 1}));
}

// The secret and token are made and stored before the control service is asked, so a failed
// enrolment can be taken up again with the same ones. Without that, the next launch would enrol
// under a different endpoint id.
TEST_P(IdentityStore, FailedEnrolmentKeepsItsBootstrapForTheNextLaunch) {
  failEnrolment = true;
  EXPECT_TRUE(awaitError(io, KivIrohIdentity::loadOrEnroll(store, kHosts, makeControl())));
  // Read before the second launch, because success puts the finished identity in the place of this
  // item.
  const auto bootstrap = store.load(KivIrohIdentity::account);
  ASSERT_TRUE(bootstrap);
  const auto firstKiv = enrolledKiv;
  failEnrolment = false;
  const KivIrohIdentity identity = await(io, KivIrohIdentity::loadOrEnroll(store, kHosts, makeControl()));
  EXPECT_EQ(origins, (std::vector<std::string>{"https://127.0.0.1", "https://127.0.0.1"}));
  const auto kept = support::parseJson(support::toString(*bootstrap));
  // The finished identity carries over the secret and token kept from the failed launch.
  EXPECT_EQ(identity.secret, *support::base64Decode(kept["bootstrapSecret"].get<std::string>()));
  EXPECT_EQ(identity.kivToken, kept["bootstrapToken"].get<std::string>());
  // One entry for two launches: the first was refused with 503 before its token could be noted.
  EXPECT_EQ(tokens, (std::vector<std::string>{"Bearer " + identity.kivToken}));
  // The kiv value sent with the challenge is the endpoint id that belongs to the secret.
  EXPECT_EQ(enrolledKiv, identity.endpointID());
  EXPECT_EQ(identity.selfEnrolled, true);
  // The service sends the key as hex, and 64 times the digit 'c' decodes to 32 bytes of 0xcc.
  EXPECT_EQ(identity.controlSigningKey, Bytes(32, 0xcc));
  EXPECT_EQ(identity.relay, "https://relay.test");
  EXPECT_EQ(identity.control, "https://127.0.0.1");
  // Stored now: the next launch loads it without a network call.
  const int before = exchanges;
  EXPECT_EQ(await(io, KivIrohIdentity::loadOrEnroll(store, kHosts, makeControl())), identity);
  EXPECT_EQ(exchanges, before);
}

// With an identity file given, the launch takes the file's record, and neither reads an identity
// from the store, saves one there nor contacts the control service.
TEST_P(IdentityStore, AnIdentityFileLeavesTheKeychainAlone) {
  peer_bindings::testing::TempDir dir;
  const auto file = dir.path() / "identity.json";
  {
    // Created with mode 0600 from the start, because the reader refuses a file that group or
    // others can access.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string text = record(3);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  const auto identity = await(io, KivIrohIdentity::forLaunch(file, store, kHosts, makeControl()));
  EXPECT_EQ(identity.secret, Bytes(32, 3));
  EXPECT_FALSE(store.load(KivIrohIdentity::account));
  EXPECT_EQ(exchanges, 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, IdentityStore, ::testing::Values(StoreKind::keychain, StoreKind::files),
                         [](const ::testing::TestParamInfo<StoreKind>& info) {
                           // GoogleTest appends this text to the test names, so it must differ per
                           // store and hold no spaces or punctuation.
                           return info.param == StoreKind::keychain ? std::string("Keychain") : std::string("Files");
                         });

// In files the identity is the user's alone, and the add-if-absent of two
// first starts lets only one record in.
TEST(IdentityFiles, TheItemIsPrivateAndAddedOnce) {
  peer_bindings::testing::TempDir folder;
  identity::FileCredentialStore store(folder.path() / "keychain" / "identity");
  // The result tells whether this call stored the item. The second call returns false and leaves
  // the first record as it was, so the loser of two first starts can notice it and use what is
  // there.
  EXPECT_TRUE(store.saveIfAbsent(KivIrohIdentity::account, support::toBytes(record(1))));
  EXPECT_FALSE(store.saveIfAbsent(KivIrohIdentity::account, support::toBytes(record(2))));
  EXPECT_EQ(store.load(KivIrohIdentity::account), support::toBytes(record(1)));
  const auto file = folder.path() / "keychain" / "identity" / "local-kiv.secret";
  // The mask leaves the nine read, write and execute bits, so set-id or sticky bits do not disturb
  // the comparison: 0600 for the file and, below, 0700 for its folder.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(file.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// A keyring store on its own, with a control service that refuses and counts what reaches it, so a
// test can show that an enrolment was not even tried.
class IdentityKeychain : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.handler = [this](ServedRequest) -> Task<ScriptedReply> {
      ++exchanges;
      co_return SessionRig::json(503, R"({"error":"busy"})");
    };
  }
  identity::KeychainCredentialStore store{"varn-kiv.test.identity"};
  boost::asio::io_context io;
  SessionRig rig{io};
  int exchanges = 0;
  KivIrohIdentity::MakeControl makeControl() {
    return [this](std::string) { return rig.control(); };
  }
};

// A store that cannot be read must not be taken for an empty one: that would start an enrolment
// for a new identity while one may already exist. The error therefore has to be the keychain's
// own, and the count of exchanges has to stay at zero.
TEST_F(IdentityKeychain, AKeychainThatDoesNotAnswerIsAKeychainFailure) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  const auto error = awaitError(io, KivIrohIdentity::loadOrEnroll(store, kHosts, makeControl()));
  ASSERT_TRUE(error);
  try {
    // Rethrowing is how a held exception is examined; its type separates a keychain failure from a
    // refusal by the control service.
    std::rethrow_exception(error);
  } catch (const identity::StatusError<identity::IdentityError>& e) {
    EXPECT_EQ(e.status(), identity::keychain_status::notAvailable);
  } catch (...) {
    ADD_FAILURE() << "not a keychain failure";
  }
  // The install mode meets the same silent keychain but turns it into an exit code instead of an
  // exception.
  EXPECT_EQ(install(store, record(1)), (KivIdentityInstallExit{"identityImportFailed", 1}));
  EXPECT_EQ(exchanges, 0);
}

// The connector's identity and its neighbours in one keyring and one folder.
class IdentityRemoval : public ::testing::Test {
 protected:
  // Puts something in each place the removal might touch. The manifest, the lineage entry and the
  // happy item are to go; the other default, the listener's item and the lookalike are to stay.
  void SetUp() override {
    std::ofstream(manifest) << R"({"machineID":"m-1"})";
    defaults->setString(KivIdentityRemoval::lineageDefaultsKey, R"([{"fingerprint":"f1","recordedAt":1}])");
    defaults->setString("varn-tolm.connector.other", "kept");
    happy.save("account", Bytes{1});
    listenerItem.save(KivIrohIdentity::account, Bytes{2});
    lookalike.save("account", Bytes{3});
  }

  // Looks at the entry itself without following a link, so a link left behind would count as there
  // even if its target were gone.
  bool manifestThere() const { return std::filesystem::exists(std::filesystem::symlink_status(manifest)); }

  peer_bindings::testing::TempDir dir;
  std::filesystem::path manifest = dir.path() / "manifest.json";
  std::shared_ptr<connector::UserDefaults> defaults = connector::UserDefaults::open(dir.path() / "defaults.plist");
  // A second view of the service the connector's key store uses, to list the accounts left in it.
  identity::KeychainCredentialStore keys{std::string(KivIdentityRemoval::connectorKeysService)};
  identity::KeychainCredentialStore happy{"varn-tolm.connector.happy"};
  identity::KeychainCredentialStore listenerItem{KivIrohIdentity::storeService(std::nullopt, false, std::nullopt)};
  // A removal that matched on the bare prefix varn-tolm.connector, without a dot after it, would
  // take this service along with varn-tolm.connector.happy.
  identity::KeychainCredentialStore lookalike{"varn-tolm.connectors"};
};

TEST_F(IdentityRemoval, TheConnectorsIdentityGoesAndTheListenersStays) {
  connector::KeychainDeviceKeyStore store(std::string(KivIdentityRemoval::connectorKeysService), {});
  // Asking for the pair creates and stores it. The assertion below makes sure of that, since the
  // later check for an empty list would otherwise prove nothing.
  const connector::SignKeyPair before = store.signingKeyPair();
  ASSERT_FALSE(keys.accounts("").empty());

  KivIdentityRemoval::deleteLocalIdentity(store, manifest, *defaults);
  EXPECT_FALSE(manifestThere());
  EXPECT_EQ(keys.accounts(""), std::vector<std::string>{});
  EXPECT_EQ(happy.load("account"), std::nullopt);
  EXPECT_EQ(defaults->string(KivIdentityRemoval::lineageDefaultsKey), std::nullopt);
  // Neither the listener's identity, nor a service that only looks alike, nor other defaults.
  EXPECT_EQ(listenerItem.load(KivIrohIdentity::account), Bytes{2});
  EXPECT_EQ(lookalike.load("account"), Bytes{3});
  EXPECT_EQ(defaults->string("varn-tolm.connector.other"), "kept");

  // Twice is harmless, and the connector makes itself a new key afterwards.
  KivIdentityRemoval::deleteLocalIdentity(store, manifest, *defaults);
  // Asks the same store object, so a pair it still remembered in memory would show up here as well
  // as one left in the keyring.
  EXPECT_NE(store.signingKeyPair(), before);
}

// The manifest is removed first, and a failure there ends the removal before keys, items or
// defaults are touched. The connector thus keeps a whole identity instead of a manifest whose keys
// are gone.
TEST_F(IdentityRemoval, AManifestThatStaysLeavesEverythingElse) {
  connector::KeychainDeviceKeyStore store(std::string(KivIdentityRemoval::connectorKeysService), {});
  const connector::SignKeyPair before = store.signingKeyPair();
  // A folder with something in it where the manifest file should be: it cannot be removed.
  const auto stuck = dir.path() / "stuck";
  // Removing a single path fails on a folder that is not empty, whatever the user's rights, so
  // this works for root too.
  std::filesystem::create_directories(stuck / "inside");
  EXPECT_THROW(KivIdentityRemoval::deleteLocalIdentity(store, stuck, *defaults), std::filesystem::filesystem_error);
  EXPECT_EQ(store.signingKeyPair(), before);
  EXPECT_EQ(happy.load("account"), Bytes{1});
  EXPECT_TRUE(defaults->string(KivIdentityRemoval::lineageDefaultsKey));
}

// The kind of key store decides how far the removal goes: with keys in files the connector's
// keychain items stay, while the file keys and the lineage entry still go.
TEST_F(IdentityRemoval, AFileKeyStoreLeavesTheKeychainAlone) {
  connector::FileDeviceKeyStore store((dir.path() / "keys").string());
  const connector::SignKeyPair before = store.signingKeyPair();
  std::filesystem::remove(manifest);  // none there: the rest still runs

  KivIdentityRemoval::deleteLocalIdentity(store, manifest, *defaults);
  EXPECT_EQ(happy.load("account"), Bytes{1});
  EXPECT_EQ(defaults->string(KivIdentityRemoval::lineageDefaultsKey), std::nullopt);
  EXPECT_NE(store.signingKeyPair(), before);
}

}  // namespace kiv_identity_keychain_test
}  // namespace varn::peer_listener
