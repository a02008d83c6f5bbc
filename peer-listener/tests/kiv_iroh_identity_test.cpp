// The listener identity's record, its checks, its reading from a descriptor
// and from an identity file, and the keychain service it lives under.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "peer-bindings/tests/binding_test_support.h"
#include "peer-listener/fuzz/identity_fuzz.h"
#include "peer-listener/kiv_iroh_identity.h"
#include "peer-listener/testing/listener_test_support.h"
#include "peer-protocol/pairing_records.h"
#include "support/base64.h"
#include "support/json_codec.h"
#include "support/tests/fuzz_corpus.h"

namespace varn::peer_listener {
namespace kiv_iroh_identity_test {

using support::Bytes;

// Checks how an identity record is judged as text, as a stored item, from a descriptor and from a
// file. Records are assembled from a map of raw JSON values, so a test can break one field and
// leave the rest valid. The verdict helpers turn the outcome, success or exception, into a short
// word that tables of cases can compare. The hosts here are the ones the valid record names, so a
// refusal comes from the changed field.
const KivIdentityHosts kHosts{"control.test", "relay.test"};

// A valid record's JSON fields, for tests to change one at a time.
std::map<std::string, std::string> validFields() {
  // The values are raw JSON with their own quotation marks, so that a test can also put in a
  // number, true or a string of the wrong form.
  return {{"control", R"("https://control.test")"},
          {"controlSigningKey", "\"" + support::base64Encode(Bytes(32, 7)) + "\""},
          {"secret", "\"" + support::base64Encode(Bytes(32, 9)) + "\""},
          {"kivToken", "\"" + std::string(64, 'a') + "\""},
          {"relay", R"("https://relay.test")"}};
}

// Joins the fields in the map's key order. The text is just "{" before the first field, so a comma
// is added from the second on: a with 1 and b with 2 give {"a":1,"b":2}, and an empty map gives
// {}.
std::string recordOf(const std::map<std::string, std::string>& fields) {
  std::string text = "{";
  for (const auto& field : fields) text += (text.size() > 1 ? "," : "") + ("\"" + field.first + "\":" + field.second);
  return text + "}";
}

// Replaces a field of the valid record, or adds it if the record has none by that name, as with
// selfEnrolled.
std::string recordWith(const std::string& key, const std::string& value) {
  auto fields = validFields();
  fields[key] = value;
  return recordOf(fields);
}

// What `validated` makes of a record: "ok", the failure's code, or "decode".
std::string verdict(const std::string& record) {
  try {
    // The identity itself is dropped; what counts is whether the call throws.
    KivIrohIdentity::validated(support::asBytes(record), kHosts);
    return "ok";
  } catch (const support::DecodeError&) {
    // Handlers are tried in order. With this one first, a decode failure reads as "decode" even
    // where it is a support::Error as well.
    return "decode";
  } catch (const support::Error& e) {
    return e.code();
  }
}

TEST(KivIrohIdentity, RecordChecksInOrder) {
  // The plain valid record, with nothing added; its row shows that the other rows fail through
  // their own change.
  const std::string padded = recordOf(validFields());
  // The rows separate two kinds of failure. A value that cannot be read at all, such as a number
  // for the token or text that is no URL, is "decode"; one that reads well but breaks a rule is
  // invalidConfiguration. The relay may name port 8443 but not 9443, while control may not name
  // 8443. A lone slash after the control host is accepted, but a longer path, a query, a fragment
  // or a user name is not.
  struct Case {
    std::string record;
    std::string expected;
  } cases[] = {
      {padded, "ok"},
      {recordWith("relay", R"("https://relay.test:8443")"), "ok"},
      {recordWith("control", R"("https://control.test/")"), "ok"},
      {recordWith("selfEnrolled", "true"), "ok"},
      {"", "invalidConfiguration"},
      {recordWith("control", R"("https://control.test:8443")"), "invalidConfiguration"},
      {recordWith("control", R"("https://control.test/x")"), "invalidConfiguration"},
      {recordWith("control", R"("https://control.test/?a=b")"), "invalidConfiguration"},
      {recordWith("control", R"("https://control.test/#f")"), "invalidConfiguration"},
      {recordWith("control", R"("https://u:p@control.test")"), "invalidConfiguration"},
      {recordWith("control", R"("http://control.test")"), "invalidConfiguration"},
      {recordWith("control", R"("https://other.test")"), "invalidConfiguration"},
      {recordWith("control", R"("not a url")"), "decode"},
      {recordWith("relay", R"("http://relay.test")"), "invalidConfiguration"},
      {recordWith("relay", R"("https://relay.test:9443")"), "invalidConfiguration"},
      {recordWith("secret", "\"" + support::base64Encode(Bytes(31, 1)) + "\""), "invalidConfiguration"},
      {recordWith("controlSigningKey", "\"" + support::base64Encode(Bytes(33, 1)) + "\""), "invalidConfiguration"},
      {recordWith("kivToken", "\"" + std::string(64, 'A') + "\""), "invalidConfiguration"},
      {recordWith("kivToken", "\"" + std::string(63, 'a') + "\""), "invalidConfiguration"},
      {recordWith("kivToken", "\"" + std::string(65, 'a') + "\""), "invalidConfiguration"},
      {recordWith("kivToken", "7"), "decode"},
      {R"({"control":"https://control.test"})", "decode"},
      {"[1]", "decode"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(c.record), c.expected) << c.record;
}

// What `readStoredItem` makes of an identity item: "identity", "pending",
// the failure's code, or "decode".
std::string storedVerdict(const std::string& item) {
  try {
    const auto stored = KivIrohIdentity::readStoredItem(support::asBytes(item), kHosts);
    // The expected pending value is fixed, so a row that should be pending has to use 32 bytes of
    // 3 as its secret and 64 times 'b' as its token.
    if (const auto* pending = std::get_if<KivPendingEnrollment>(&stored)) {
      EXPECT_EQ(*pending, (KivPendingEnrollment{Bytes(32, 3), std::string(64, 'b')})) << item;
      return "pending";
    }
    // A finished identity must come out the same as from validated(), so the two ways of reading a
    // record cannot drift apart.
    EXPECT_EQ(std::get<KivIrohIdentity>(stored), KivIrohIdentity::validated(support::asBytes(item), kHosts)) << item;
    return "identity";
  } catch (const support::DecodeError&) {
    return "decode";
  } catch (const support::Error& e) {
    return e.code();
  }
}

TEST(KivIrohIdentity, StoredItemIsAnIdentityOrAPendingEnrollment) {
  const std::string secret = "\"" + support::base64Encode(Bytes(32, 3)) + "\"";
  const std::string token = "\"" + std::string(64, 'b') + "\"";
  // Adds fields to the valid record. Merging keeps the value already there when a key exists in
  // both maps, so this cannot change a valid field; recordWith does that. The map is taken by
  // value because merging moves its entries out.
  const auto identityWith = [](std::map<std::string, std::string> extra) {
    auto fields = validFields();
    fields.merge(extra);
    return recordOf(fields);
  };
  const std::string identity = recordOf(validFields());
  // Unlike validated(), this reader calls an empty item "decode". A bootstrapSecret of 5 fails
  // even in a full identity record, so the type of a bootstrap key is checked before the record's
  // kind is settled. The last row is one byte over the limit: an identity of 300 characters would
  // get 4096 + 1 - 300 = 3797 spaces.
  struct Case {
    std::string item;
    std::string expected;
  } cases[] = {
      {identity, "identity"},
      {recordOf({{"bootstrapSecret", secret}, {"bootstrapToken", token}}), "pending"},
      // Both bootstrap keys make a pending enrolment whatever else it holds.
      {identityWith({{"bootstrapSecret", secret}, {"bootstrapToken", token}}), "pending"},
      // One of them alone is an identity record's unknown key.
      {identityWith({{"bootstrapToken", token}}), "identity"},
      {recordOf({{"bootstrapSecret", secret}}), "decode"},
      {identityWith({{"bootstrapSecret", "5"}}), "decode"},
      {recordOf({{"bootstrapSecret", "\"" + support::base64Encode(Bytes(31, 3)) + "\""}, {"bootstrapToken", token}}),
       "invalidConfiguration"},
      {recordOf({{"bootstrapSecret", secret}, {"bootstrapToken", "\"" + std::string(64, 'B') + "\""}}),
       "invalidConfiguration"},
      {recordWith("secret", "\"" + support::base64Encode(Bytes(31, 1)) + "\""), "invalidConfiguration"},
      {"", "decode"},
      {"[1]", "decode"},
      {identity + std::string(KivIrohIdentity::maximumRecordBytes + 1 - identity.size(), ' '), "invalidConfiguration"},
  };
  for (const auto& c : cases) EXPECT_EQ(storedVerdict(c.item), c.expected) << c.item;
}

TEST(KivIrohIdentity, SizeLimitIsExactlyFourKilobytes) {
  // The limit applies to the whole text, blanks included. A base of 300 characters would be filled
  // with 3796 spaces to reach 4096, which still passes; one more space fails, though the JSON is
  // unchanged.
  const std::string base = recordWith("selfEnrolled", "false");
  // White space after the object brings the record to its length.
  const std::string exact = base + std::string(KivIrohIdentity::maximumRecordBytes - base.size(), ' ');
  EXPECT_EQ(verdict(exact), "ok");
  EXPECT_EQ(verdict(exact + " "), "invalidConfiguration");
}

TEST(KivIrohIdentity, JsonFormRoundTripsAndLeavesSelfEnrolledOut) {
  const auto identity = KivIrohIdentity::validated(support::asBytes(recordOf(validFields())), kHosts);
  EXPECT_EQ(identity.selfEnrolled, std::nullopt);
  EXPECT_EQ(identity.secret, Bytes(32, 9));
  const auto json = support::parseJson(support::encodeJsonText(identity));
  // An unset value must be left out entirely: contains() would also be true for a key written as
  // null.
  EXPECT_FALSE(json.contains("selfEnrolled"));
  EXPECT_EQ(json["secret"].get<std::string>(), support::base64Encode(Bytes(32, 9)));
  // The endpoint id is hex, two digits for each of 32 bytes.
  EXPECT_EQ(identity.endpointID().size(), 64u);
  EXPECT_TRUE(peer_protocol::isPairingHex(identity.endpointID(), 32));
}

TEST(KivIrohIdentity, ReadingStopsOnePastTheLimit) {
  const std::string input(5'000, 'x');
  const int fd = testing::pipeHolding(input);
  // One byte past the limit is enough to tell a record that is too long from one that just fits,
  // so a huge input is not read to its end.
  EXPECT_EQ(KivIrohIdentity::readRecord(fd).size(), KivIrohIdentity::maximumRecordBytes + 1);
  char rest[5'000];
  // 5000 - 4097 leaves 903 bytes in the pipe. That they can be read here also shows that the
  // reader left the descriptor open for its caller to close.
  EXPECT_EQ(::read(fd, rest, sizeof rest), 5'000 - 4'097);  // left unread
  ::close(fd);
  // An input below the limit is returned as it is when the end of the pipe is reached.
  const int shortFd = testing::pipeHolding("abc");
  EXPECT_EQ(KivIrohIdentity::readRecord(shortFd), support::toBytes("abc"));
  ::close(shortFd);
}

// Gives each test a folder for its files, and a verdict that also covers errors of the system
// calls, written as "errno" and the number.
class IdentityFile : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& text, mode_t mode) {
    const auto path = dir.path() / name;
    // The stream is a temporary, closed at the end of this statement, so the text is written
    // before the mode changes. The mode is set afterwards because the umask affects a new file,
    // and a file with mode 0400 could not normally be opened for writing.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }
  std::string verdictOf(const std::filesystem::path& path) {
    try {
      KivIrohIdentity::readFile(path, kHosts);
      return "ok";
    } catch (const support::DecodeError&) {
      return "decode";
    } catch (const support::Error& e) {
      return e.code();
    } catch (const std::system_error& e) {
      // An open that fails keeps its system error and is not turned into invalidConfiguration, so
      // a missing file can be told from a refused one.
      return "errno " + std::to_string(e.code().value());
    }
  }
  peer_bindings::testing::TempDir dir;
};

// The record is valid in the cases up to the folder, so the file's mode or kind decides them. A
// read, write or execute right for group or others is not needed by the owner, and the three such
// modes tried are refused.
TEST_F(IdentityFile, OnlyTheUsersOwnPrivateRegularFileIsRead) {
  const std::string record = recordOf(validFields());
  EXPECT_EQ(verdictOf(write("private", record, 0600)), "ok");
  EXPECT_EQ(verdictOf(write("read-only", record, 0400)), "ok");
  EXPECT_EQ(verdictOf(write("group-readable", record, 0640)), "invalidConfiguration");
  EXPECT_EQ(verdictOf(write("world-readable", record, 0604)), "invalidConfiguration");
  EXPECT_EQ(verdictOf(write("group-writable", record, 0620)), "invalidConfiguration");
  // The target passes when opened by its own name, so this refusal is about the link. ELOOP is
  // what open gives for a link when told not to follow it.
  std::filesystem::create_symlink(dir.path() / "private", dir.path() / "link");
  EXPECT_EQ(verdictOf(dir.path() / "link"), "errno " + std::to_string(ELOOP));
  // The folder gets mode 0700 below, so it is refused for not being a regular file and not for its
  // permissions.
  std::filesystem::create_directory(dir.path() / "folder");
  ::chmod((dir.path() / "folder").c_str(), 0700);
  EXPECT_EQ(verdictOf(dir.path() / "folder"), "invalidConfiguration");
  // Opening a FIFO for reading normally blocks until a writer comes, and there is none here: a
  // reader that waited would hang this test.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(verdictOf(dir.path() / "fifo"), "invalidConfiguration");  // not waited on
  EXPECT_EQ(verdictOf(dir.path() / "missing"), "errno " + std::to_string(ENOENT));
  // The file itself is acceptable, so its text is reached, and the empty object fails for its
  // missing fields.
  EXPECT_EQ(verdictOf(write("bad", "{}", 0600)), "decode");
}

TEST(KivIrohIdentity, StoreServiceFollowsTheInstanceDirectory) {
  EXPECT_EQ(KivIrohIdentity::storeService(std::nullopt, false, std::nullopt), "com.brindlewax.varntolm.mac.iroh-identity");
  EXPECT_EQ(KivIrohIdentity::storeService("org.example.kiv", false, std::nullopt), "org.example.kiv.iroh-identity");
  // Two instance directories must give two services, or instances of the same user would share one
  // identity. The directory shows in the name as a dot and 64 further characters.
  const auto a = KivIrohIdentity::storeService(std::nullopt, false, std::filesystem::path("/srv/a"));
  const auto b = KivIrohIdentity::storeService(std::nullopt, false, std::filesystem::path("/srv/b"));
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), std::string("com.brindlewax.varntolm.mac.iroh-identity.").size() + 64);
  // With the flag set the directory is ignored, and the name is the one used without a directory.
  EXPECT_EQ(KivIrohIdentity::storeService(std::nullopt, true, std::filesystem::path("/srv/a")),
            "com.brindlewax.varntolm.mac.iroh-identity");
}

TEST(KivIrohIdentity, CorpusKeepsTheReadersProperties) {
  // The same stored inputs go through both checks, so an input added for the record reader is
  // tried as install input too.
  support::testing::replayCorpus("peer-listener/tests/corpus/identity_record", fuzzing::checkIdentityRecord, 10);
  support::testing::replayCorpus("peer-listener/tests/corpus/identity_record", fuzzing::checkInstallInput, 10);
}

}  // namespace kiv_iroh_identity_test
}  // namespace varn::peer_listener
