// The Happy bridge with sessions and machines of a data key against the
// scripted service: what it reads and what it writes is sealed with AES-GCM
// under the unwrapped key, never with the account secret, and attachment
// blobs take the data key's blob key.

#include "bridges/happy/bridge/happy_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "bridges/happy/bridge/tests/happy_bridge_fixture.h"
#include "crypto/aes_gcm.h"
#include "crypto/box.h"
#include "crypto/key_tree.h"
#include "crypto/secret_box.h"
#include "domain/history_page.h"
#include "support/base64.h"
#include "support/json_library.h"

namespace happy_bridge_data_key_test {

using namespace varn;
using namespace varn::happy;
using support::Bytes;
using support::Json;
using varn::happy::testing::BridgeFixture;
namespace se = domain::sync_event;

const Json kMetadata = {{"title", "Keyed"}, {"path", "/repo"}, {"machineId", "m1"}};

Json userText(const std::string& text) {
  return Json{{"role", "user"}, {"content", {{"type", "text"}, {"text", text}}}};
}

Bytes pattern(std::size_t size, std::uint8_t start) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(start + i * 7);
  return bytes;
}

// The AES-GCM envelope of `sealedBase64` opened under `key`, or none when it
// is no such envelope or does not open.
std::optional<std::string> openedUnder(const std::string& sealedBase64, const Bytes& key) {
  const std::optional<Bytes> sealed = support::base64Decode(sealedBase64);
  if (!sealed) return std::nullopt;
  const std::optional<Bytes> plain = support::tryDecode([&] { return crypto::aesGCMOpen(*sealed, key); });
  if (!plain) return std::nullopt;
  return support::toString(*plain);
}

// What opening a secret box as an AES-GCM envelope fails with: its first
// byte is random, so it is no envelope, or (one time in 256) one whose tag
// does not verify.
bool refusedAsNoEnvelope(const std::string& code) {
  return code == "malformedBundle" || code == "authenticationFailure";
}

// A data-key session "s1" beside a legacy one, "s2", both listed with a
// message each.
struct Keyed : BridgeFixture {
  Bytes dataKey = pattern(32, 41);
  SessionEncryption keyed = SessionEncryption::dataKey(dataKey);

  Keyed() {
    const Json state = {{"requests", {{"p", {{"tool", "Bash"}, {"createdAt", 5}}}}}};
    addDataKeySession("s1", dataKey, kMetadata, state, 5);
    addSession("s2", {{"title", "Plain"}, {"path", "/other"}});
    service.addMessage("s1", message("m1", 1, userText("first"), keyed));
    service.addMessage("s2", message("n1", 1, userText("plain")));
  }
  static std::vector<std::string> messageIDs(const std::vector<domain::ChatMessage>& messages,
                                             const std::string& agent) {
    std::vector<std::string> ids;
    for (const domain::ChatMessage& m : messages) {
      if (agent.empty() || m.agentID == agent) ids.push_back(m.id);
    }
    return ids;
  }
};

TEST(HappyBridgeDataKey, ASessionOfADataKeyIsReadUnderItsKey) {
  Keyed f;
  f.subscribe();
  f.connect();
  const domain::TolmSnapshot snapshot = f.bootstrap();
  ASSERT_EQ(snapshot.agents.size(), 2u);
  const auto s1 = std::find_if(snapshot.agents.begin(), snapshot.agents.end(), [](const auto& a) { return a.id == "s1"; });
  ASSERT_NE(s1, snapshot.agents.end());
  EXPECT_EQ(s1->title, "Keyed");
  ASSERT_EQ(snapshot.permissions.size(), 1u);
  EXPECT_EQ(snapshot.permissions[0].id, "s1:p");
  EXPECT_EQ(Keyed::messageIDs(snapshot.messages, "s1"), std::vector<std::string>{"hmsg-m1"});
  EXPECT_EQ(Keyed::messageIDs(snapshot.messages, "s2"), std::vector<std::string>{"hmsg-n1"});

  // Live: a message and a metadata change under the data key are taken; a
  // message sealed with the account secret for that session is not.
  f.events.clear();
  f.push(BridgeFixture::updateFrame(
      1, {{"t", "new-message"}, {"sid", "s1"}, {"message", f.message("m2", 2, userText("live"), f.keyed)}}));
  f.until([&] { return f.eventsOf<se::Record>().size() == 1; });
  EXPECT_EQ(f.eventsOf<se::Record>()[0].record.id, "h-live:2:s1:m2");
  f.push(BridgeFixture::updateFrame(std::nullopt, {{"t", "update-session"}, {"id", "s1"},
                                                    {"metadata", {{"value", f.seal({{"title", "Renamed"}}, f.keyed)}}}}));
  ASSERT_FALSE(f.eventsOf<se::AgentChanged>().empty());
  EXPECT_EQ(f.eventsOf<se::AgentChanged>().back().agent.title, "Renamed");
  f.push(BridgeFixture::updateFrame(
      2, {{"t", "new-message"}, {"sid", "s1"}, {"message", f.message("m3", 3, userText("wrong key"))}}));
  ASSERT_NE(f.events.back().as<se::SynchronizationFailed>(), nullptr);
  EXPECT_EQ(f.events.back().as<se::SynchronizationFailed>()->code, domain::TranscriptSyncError::identityConflict);

  // A page of history opens under the key too, and leaves out what does not.
  f.service.addMessage("s1", f.message("m4", 4, userText("older"), f.keyed));
  f.service.addMessage("s1", f.message("m5", 5, userText("legacy")));
  domain::HistoryRequest request;
  request.agentID = "s1";
  request.remoteCursor = "10";
  request.limit = 10;
  const domain::HistoryPage page = f.run(f.bridge->history(request));
  EXPECT_EQ(Keyed::messageIDs(page.messages, ""), (std::vector<std::string>{"hmsg-m1", "hmsg-m4"}));
  EXPECT_EQ(page.issue, domain::TranscriptSyncError::identityConflict);
}

TEST(HappyBridgeDataKey, WritesToASessionOfADataKeyAreSealedUnderItsKey) {
  Keyed f;
  f.connect();
  f.bootstrap();
  EXPECT_EQ(f.run(f.bridge->send(domain::SendMessageCommand{"s1", "hello", {}, "client-1"})).state,
            domain::ReceiptState::accepted);
  EXPECT_TRUE(
      std::holds_alternative<domain::ModelChangeUnknown>(f.run(f.bridge->setModel({"host-1", "s1"}, "m-2", "op"))));
  std::vector<Json> sent;
  for (const Json& message : f.service.messagesOf("s1")) {
    if (!message["id"].get<std::string>().starts_with("msg")) continue;  // the one the test put there
    const std::string c = message["content"]["c"].get<std::string>();
    const std::optional<std::string> opened = openedUnder(c, f.dataKey);
    ASSERT_TRUE(opened) << c;
    EXPECT_FALSE(support::tryDecode([&] { return f.encryption().open(*support::base64Decode(c)); }));
    sent.push_back(support::parseJson(*opened));
  }
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["content"]["text"], "hello");
  EXPECT_EQ(sent[1]["meta"]["model"], "m-2");

  // The session RPC (a permission answer, the interrupt) goes and comes back
  // under the key; an answer sealed otherwise is no answer.
  std::vector<std::pair<std::string, Json>> calls;
  bool answerWithSecret = false;
  f.service.setRpcHandler([&](const std::string& method, const std::string& params) {
    const std::optional<std::string> opened = openedUnder(params, f.dataKey);
    calls.emplace_back(method, opened ? support::parseJson(*opened) : Json());
    const SessionEncryption answer = answerWithSecret ? f.encryption() : f.keyed;
    return Json{{"ok", true}, {"result", support::base64Encode(answer.seal(support::asBytes("{}")))}};
  });
  EXPECT_EQ(f.run(f.bridge->send(domain::RespondToPermissionCommand{"s1:p", "approve"})).state,
            domain::ReceiptState::accepted);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "s1:permission");
  EXPECT_EQ(calls[0].second, (Json{{"id", "p"}, {"approved", true}}));
  answerWithSecret = true;
  EXPECT_TRUE(refusedAsNoEnvelope(f.failure(f.bridge->sendInterrupt("s1", "turn"))));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].first, "s1:abort");
  EXPECT_EQ(calls[1].second, Json::object());
}

TEST(HappyBridgeDataKey, AttachmentsOfASessionOfADataKeyTakeItsBlobKey) {
  Keyed f;
  f.connect();
  f.bootstrap();
  domain::InputAttachment attachment;
  attachment.kind = domain::AttachmentKind::image;
  attachment.mimeType = "image/png";
  attachment.outboxKey = "outbox-1";
  const Bytes data = pattern(300, 3);
  const domain::PreparedImagePayload prepared = f.run(f.bridge->prepare(attachment, {"host-1", "s1"}, data));
  const std::string ref = std::get<domain::PreparedImageReference>(prepared).ref.ref;
  const Bytes blob = f.service.blobs().at(ref);
  const std::vector<std::string> sessionPath{"session"};
  const Bytes blobKey = crypto::deriveHappyTree(f.dataKey, "Happy Blobs", sessionPath);
  EXPECT_EQ(crypto::secretBoxOpen(blob, blobKey), data);
  const std::vector<std::string> masterPath{"master"};
  const Bytes secretBlobKey = crypto::deriveHappyTree(f.secret, "Happy Blobs", masterPath);
  EXPECT_FALSE(support::tryDecode([&] { return crypto::secretBoxOpen(blob, secretBlobKey); }));

  EXPECT_EQ(f.run(f.bridge->fetch("host-1", ref)).data, data);
  // A blob of this session sealed under the account's blob key does not open.
  f.service.putBlob(ref, crypto::secretBoxSeal(data, secretBlobKey));
  EXPECT_EQ(f.failure(f.bridge->fetch("host-1", ref)), "invalidImage");
}

TEST(HappyBridgeDataKey, MachineCallsGoUnderTheMachinesKeyOrTheSecretWhenItHasNoneThatOpens) {
  BridgeFixture f;
  const Bytes dataKey = pattern(32, 90);
  Bytes foreign{0x00};  // wrapped for another account's content key pair
  const Bytes bundle = crypto::boxSeal(dataKey, crypto::boxGenerateKeypair().publicKey);
  foreign.insert(foreign.end(), bundle.begin(), bundle.end());
  struct Case {
    std::string name;
    std::optional<std::string> wrappedKey;
    SessionEncryption expected;
  };
  const std::vector<Case> cases = {
      {"wrapped for this account", f.wrapped(dataKey), SessionEncryption::dataKey(dataKey)},
      {"none", std::nullopt, f.encryption()},
      {"wrapped for another account", support::base64Encode(foreign), f.encryption()},
      {"not base64", "!!", f.encryption()},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Json machine{{"id", "m" + std::to_string(i)}, {"active", true}};
    if (cases[i].wrappedKey) machine["dataEncryptionKey"] = *cases[i].wrappedKey;
    f.service.addMachine(machine);
  }
  f.connect();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    std::optional<std::string> request;
    f.service.setRpcHandler([&](const std::string&, const std::string& params) {
      request = support::tryDecode([&] { return support::toString(c.expected.open(*support::base64Decode(params))); });
      return Json{{"ok", true}, {"result", support::base64Encode(c.expected.seal(support::asBytes("answer")))}};
    });
    const std::string id = "m" + std::to_string(i);
    EXPECT_EQ(support::toString(f.run(f.bridge->machineRPCTransport(id, "bash", support::toBytes("{\"x\":1}")))),
              "answer");
    EXPECT_EQ(request, std::optional<std::string>("{\"x\":1}"));
  }
  // An answer to the data-key machine sealed with the account secret does not open.
  f.service.setRpcHandler([&](const std::string&, const std::string&) {
    return Json{{"ok", true}, {"result", support::base64Encode(f.encryption().seal(support::asBytes("answer")))}};
  });
  EXPECT_TRUE(refusedAsNoEnvelope(f.failure(f.bridge->machineRPCTransport("m0", "bash", support::toBytes("{}")))));
}

}  // namespace happy_bridge_data_key_test
