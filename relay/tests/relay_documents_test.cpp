// The JSON documents inside sealed relay payloads: the home exchange and the
// pairing handshake.

#include <gtest/gtest.h>

#include <functional>

#include "relay/relay_host_directory.h"
#include "relay/relay_pairing_handshake.h"
#include "relay/relay_transport_error.h"
#include "relay/tests/relay_test_support.h"
#include "support/json_codec.h"
#include "support/text.h"

namespace varn::relay {
namespace relay_documents_test {

using support::Bytes;
using support::Uuid;
using Request = RelayHostDirectoryRequest;

// The literal has hex letters in it, so the tests can feed the same id in lower case and expect
// upper case back from the encoder.
const Uuid operation = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

using testing::failureOf;

// --- the home exchange ---

std::optional<Request> decode(const std::string& json) { return Request::decodeIfPresent(support::asBytes(json)); }

// decodeIfPresent() answers nullopt for a document that is not a directory request instead of
// throwing, so a caller can try it on a payload of unknown kind.
TEST(RelayHostDirectoryRequest, RecognisesOnlyDirectoryRequestsOfKnownModes) {
  const std::string op = R"("operation":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f")";
  // The lower-case id has to equal the parsed constant, and the unknown "extra" member must not
  // make the document foreign.
  const auto request = decode(R"({"kind":"hostConversationDirectory",)" + op +
                              R"(,"mode":"snapshot/v2","acceptsCompressedSnapshot":true,"extra":[1]})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->operation, operation);
  EXPECT_EQ(request->mode, Request::Mode::snapshot);
  EXPECT_EQ(request->acceptsCompressedSnapshot, true);
  // A null mode counts as no mode and the request still decodes, while the unknown "snapshot/v3"
  // below turns the whole document away.
  EXPECT_EQ(decode(R"({"kind":"hostConversationDirectory",)" + op + R"(,"mode":null})")->mode, std::nullopt);
  // In order: an unknown mode, a kind in the wrong case, an operation that is no UUID, a missing
  // operation, text that is no JSON, and JSON that is no object.
  for (const std::string& other : std::vector<std::string>{
           R"({"kind":"hostConversationDirectory",)" + op + R"(,"mode":"snapshot/v3"})",
           R"({"kind":"HostConversationDirectory",)" + op + "}",
           R"({"kind":"hostConversationDirectory","operation":"x"})", R"({"kind":"hostConversationDirectory"})",
           std::string("not json"), std::string("[]")}) {
    EXPECT_EQ(decode(other), std::nullopt) << other;
  }
  Request made;
  made.operation = operation;
  made.mode = Request::Mode::homeWatch;
  // Keys come out sorted and an unset acceptsCompressedSnapshot is left out, so the text can be
  // compared byte for byte. The kind is written although the request was never given one.
  EXPECT_EQ(
      support::encodeJsonText(made),
      R"({"kind":"hostConversationDirectory","mode":"home-watch/v2","operation":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F"})");
  EXPECT_EQ(decode(support::encodeJsonText(made)), made);
}

TEST(RelayHostDirectoryRequest, BoundsTheCachedTimelineIds) {
  // The empty id and the second "a" go; the rest keep the order of their first appearance.
  EXPECT_EQ(Request::boundedTimelineAgentIDs({"a", "", "a", "b"}), (std::vector<std::string>{"a", "b"}));
  // The bad id stands first to show that filtering comes before the cap. Of 41 entries the 40 good
  // ones compete for 32 places, giving id0 to id31; cutting first would have ended at id30.
  std::vector<std::string> forty = {"bad\tid"};
  for (int i = 0; i < 40; ++i) forty.push_back("id" + std::to_string(i));
  const auto bounded = Request::boundedTimelineAgentIDs(forty);
  ASSERT_EQ(bounded.size(), 32u);
  EXPECT_EQ(bounded.front(), "id0");
  EXPECT_EQ(bounded.back(), "id31");
  std::string threeByte;
  // This is 33 characters but 99 bytes, so its refusal shows that the limit of 96 counts bytes.
  for (int i = 0; i < 33; ++i) threeByte += "\xE2\x82\xAC";  // 99 bytes
  // Exactly 96 bytes pass and 97 do not. The last two are short enough but hold a zero-width
  // joiner and a tab, which are refused like the tab above.
  EXPECT_EQ(Request::boundedTimelineAgentIDs(
                {std::string(96, 'a'), std::string(97, 'b'), threeByte, "zero\xE2\x80\x8Dwidth", "tab\there"}),
            (std::vector<std::string>{std::string(96, 'a')}));
}

// The smallest payload that can fill the home templates: jsonFields() gives the codec its member
// names, and equality lets a decoded copy be compared with its source.
struct Directory {
  std::vector<std::string> agents;
  friend bool operator==(const Directory&, const Directory&) = default;
  static auto jsonFields() { return support::FieldTable{support::field("agents", &Directory::agents)}; }
};
struct SetupState {
  int revision = 0;
  friend bool operator==(const SetupState&, const SetupState&) = default;
  static auto jsonFields() { return support::FieldTable{support::field("revision", &SetupState::revision)}; }
};
using Update = RelayHomeUpdate<Directory, SetupState>;

TEST(RelayHomeDocuments, EncodeTheirOptionalMembersOnlyWhenPresent) {
  // A false journal flag is omitted rather than written as false, so the ordinary document has
  // just two members.
  const RelayHomeWatchReady ordinary(operation, false);
  EXPECT_EQ(support::encodeJsonText(ordinary), R"({"stream":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","version":2})");
  EXPECT_EQ(support::encodeJsonText(RelayHomeWatchReady(operation, true)),
            R"({"homeJournal":true,"stream":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","version":2})");
  // An unfamiliar version still decodes without an error. isValid() is the separate check that
  // rejects it, so decoding alone does not show that the version is supported.
  const auto later =
      support::decodeJsonText<RelayHomeWatchReady>(R"({"stream":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","version":3})");
  EXPECT_FALSE(later.isValid());
  EXPECT_TRUE(ordinary.isValid());

  EXPECT_EQ(support::encodeJsonText(RelayHomeSnapshot<Directory, SetupState>{Directory{{"a"}}, std::nullopt}),
            R"({"directory":{"agents":["a"]}})");
  // A cursor of 0 is a real value and must be written; only an empty optional drops its member, as
  // the missing setup did above.
  RelayHomeSetupSnapshot<SetupState> setup{0, SetupState{4}, std::map<std::string, std::string>{{"a1", "paseo"}}};
  EXPECT_EQ(support::encodeJsonText(setup),
            R"({"cursor":0,"projection":{"revision":4},"timelineRoutes":{"a1":"paseo"}})");
  EXPECT_EQ(support::decodeJsonText<RelayHomeSetupSnapshot<SetupState>>(support::encodeJsonText(setup)), setup);
}

TEST(RelayHomeDocuments, UpdatesCarryExactlyOneTopic) {
  // The payload sits under "_0" inside the key that names its topic, and topicOf() tells the topic
  // from the alternative held.
  const Update directory = RelayHomeDirectoryUpdate<Directory>{Directory{{"x"}}};
  EXPECT_EQ(support::encodeJsonText(directory), R"({"directory":{"_0":{"agents":["x"]}}})");
  EXPECT_EQ(topicOf(directory), RelayHomeTopic::directory);
  const auto setup = support::decodeJsonText<Update>(R"({"setup":{"_0":{"revision":2}}})");
  EXPECT_EQ(topicOf(setup), RelayHomeTopic::setup);
  // No topic and two topics fail alike, with the same kind and the same text, so the decoder
  // neither defaults nor picks the first.
  for (const char* bad : {"{}", R"({"directory":{"_0":{"agents":[]}},"setup":{"_0":{"revision":1}}})"}) {
    try {
      support::decodeJsonText<Update>(bad);
      // Reached only if decoding did not throw, which would otherwise let the test pass without
      // checking anything.
      ADD_FAILURE() << bad;
    } catch (const support::DecodeError& e) {
      EXPECT_EQ(e.kind(), support::DecodeErrorKind::typeMismatch);
      EXPECT_EQ(e.description(), "Invalid number of keys found, expected one.");
    }
  }
}

// --- the pairing handshake ---

namespace handshake = RelayPairingHandshake;

// One cipher plays both ends, since the device and the connector must hold the same key and names
// to read each other. Members are initialised in declaration order, so sessionKey has to stay
// above cipher.
struct PairingHandshakeTest : ::testing::Test {
  const Bytes sessionKey = Bytes(32, 9);
  const RelayReadCipher cipher{sessionKey, "conn", "dev", "fp", RelayReadLane::pairing};
  const Bytes devicePublic = Bytes(32, 0xD1);
};

TEST_F(PairingHandshakeTest, TheConnectorReadsTheKeyAndOpensTheRequest) {
  const Bytes request = handshake::seal({"Pixel"}, devicePublic, cipher, operation);
  EXPECT_EQ(handshake::publicKey(request), devicePublic);
  EXPECT_EQ(handshake::open(request, cipher, operation).name, "Pixel");
  // The bytes and the key are unchanged, so the failure comes from the operation alone: it is
  // bound into the seal, and a request cannot be opened under another one.
  EXPECT_EQ(failureOf([&] { handshake::open(request, cipher, Uuid::random()); }),
            RelayError(RelayTransportError::invalidCiphertext));
  // The key is read without authenticating anything.
  Bytes damaged = request;
  // The flipped bit lies in the sealed part, behind the 32 clear key bytes, so the key reads the
  // same. Only open() would notice the change.
  damaged.back() ^= 1;
  EXPECT_EQ(handshake::publicKey(damaged), devicePublic);

  const Bytes anonymous = handshake::seal({}, devicePublic, cipher, operation);
  // 32 key bytes, 2 of JSON and 28 added by the seal make 62. An absent name is left out of the
  // JSON, not written as null.
  EXPECT_EQ(anonymous.size(), 32u + 2 + 28);  // "{}"
  EXPECT_EQ(handshake::open(anonymous, cipher, operation), handshake::Request{});

  const RelayError invalid(RelayTransportError::invalidResponse);
  // 32 key bytes plus 28 of sealing make 60 and leave no room for content, so 61 is the shortest
  // request accepted below. At the other end 1,025 bytes are too many.
  EXPECT_EQ(failureOf([&] { handshake::publicKey(Bytes(60, 0)); }), invalid);
  EXPECT_EQ(failureOf([&] { handshake::publicKey(Bytes(1025, 0)); }), invalid);
  EXPECT_EQ(handshake::publicKey(Bytes(61, 3)).size(), 32u);
  const RelayError configuration(RelayTransportError::invalidConfiguration);
  // Bad input on the sealing side is reported as invalidConfiguration; the same kind of fault in
  // received bytes is invalidResponse.
  EXPECT_EQ(failureOf([&] { handshake::seal({}, Bytes(31, 1), cipher, operation); }), configuration);
  EXPECT_EQ(failureOf([&] { handshake::seal({std::string(257, 'n')}, devicePublic, cipher, operation); }),
            configuration);
  // A sealed name longer than allowed is refused after opening.
  const Bytes longName = [&] {
    // Put together by hand because handshake::seal() refuses a name of 257 characters. The seal
    // itself is genuine, so open() gets past decryption and fails on the name.
    Bytes out = devicePublic;
    const Bytes sealed = cipher.seal(support::asBytes(R"({"name":")" + std::string(257, 'n') + "\"}"), operation,
                                     RelayReadCipher::Direction::request);
    out.insert(out.end(), sealed.begin(), sealed.end());
    return out;
  }();
  EXPECT_EQ(failureOf([&] { handshake::open(longName, cipher, operation); }), invalid);
}

TEST_F(PairingHandshakeTest, AnActivationProvesTheChallengeOfItsPairing) {
  const Uuid pairing = Uuid::random();
  const Uuid challenge = Uuid::random();
  const Uuid activationOperation = Uuid::random();
  const Bytes envelope = handshake::sealActivation(pairing, challenge, cipher, activationOperation);
  // The envelope starts with a version byte of 2, then 36 characters of lower-case pairing id in
  // the clear, then the sealed proof. parse() needs no cipher for the clear part; open() does.
  EXPECT_EQ(envelope[0], 2);
  EXPECT_EQ(support::toString(support::ByteView(envelope).subspan(1, 36)), support::toLowercase(pairing.text()));
  const auto parsed = handshake::ActivationEnvelope::parse(envelope);
  EXPECT_EQ(parsed.pairing, pairing);
  EXPECT_EQ(parsed.open(cipher, activationOperation), challenge);

  Bytes upper = envelope;
  const std::string upperText = pairing.text();
  // Offset 1 skips the version byte. The id is compared by value, so an upper-case spelling names
  // the same pairing.
  std::copy(upperText.begin(), upperText.end(), upper.begin() + 1);
  EXPECT_EQ(handshake::ActivationEnvelope::parse(upper).pairing, pairing);

  const RelayError invalid(RelayTransportError::invalidResponse);
  for (const std::uint8_t version : {1, 3}) {
    Bytes other = envelope;
    other[0] = version;
    EXPECT_EQ(failureOf([&] { handshake::ActivationEnvelope::parse(other); }), invalid);
  }
  Bytes notUuid = envelope;
  // Index 5 falls inside the id, which fills bytes 1 to 36, and 'x' is no hex digit.
  notUuid[5] = 'x';
  EXPECT_EQ(failureOf([&] { handshake::ActivationEnvelope::parse(notUuid); }), invalid);
  EXPECT_EQ(failureOf([&] { handshake::ActivationEnvelope::parse(Bytes(65, 2)); }), invalid);

  // The sealed proof names another pairing than the clear header.
  Bytes swapped = handshake::sealActivation(Uuid::random(), challenge, cipher, activationOperation);
  const std::string ours = support::toLowercase(pairing.text());
  std::copy(ours.begin(), ours.end(), swapped.begin() + 1);
  // The seal opens, as cipher and operation match, so the error is invalidResponse and not
  // invalidCiphertext: it comes from comparing the two pairing ids. Without that comparison a
  // proof could be moved under another header.
  EXPECT_EQ(failureOf([&] { handshake::ActivationEnvelope::parse(swapped).open(cipher, activationOperation); }),
            invalid);
}

TEST_F(PairingHandshakeTest, ReceiptsTravelAsTheirJson) {
  // The shared id serves as the challenge here. The bytes 1, 2, 3 become "AQID" in base64, and the
  // receipt's empty optional leaves no member behind.
  const handshake::PendingReceipt pending{{Bytes{1, 2, 3}, std::nullopt}, operation};
  EXPECT_EQ(support::encodeJsonText(pending),
            R"({"challenge":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","receipt":{"sessionNonce":"AQID"}})");
  EXPECT_EQ(support::decodeJsonText<handshake::PendingReceipt>(support::encodeJsonText(pending)), pending);
}

}  // namespace relay_documents_test
}  // namespace varn::relay
