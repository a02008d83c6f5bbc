// The Happy bridge's pull and write requests against the scripted service:
// uploads and their limits, messages with images, the model change, history
// pages, attachment fetches, replay; and the pure session facts.

#include "bridges/happy/bridge/happy_bridge.h"
#include "support/json_library.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "bridges/happy/bridge/tests/happy_bridge_fixture.h"
#include "bridges/happy/client/happy_decoded_replay_client.h"
#include "crypto/secret_box.h"
#include "domain/history_page.h"
#include "support/base64.h"

namespace happy_bridge_requests_test {

using namespace varn;
using namespace varn::happy;
using support::Json;
using varn::happy::testing::BridgeFixture;
namespace ht = varn::happy::testing;
namespace se = domain::sync_event;

const Json kMetadata = {{"title", "t"}, {"path", "/repo"}, {"machineId", "m1"}};

Json userText(const std::string& text) {
  return Json{{"role", "user"}, {"content", {{"type", "text"}, {"text", text}}}};
}

// Without a name the upload has to choose its own default file name, which some tests rely on.
domain::InputAttachment image(std::optional<std::string> name = std::nullopt) {
  domain::InputAttachment attachment;
  attachment.kind = domain::AttachmentKind::image;
  attachment.mimeType = "image/png";
  attachment.outboxKey = "outbox-1";
  attachment.pixelWidth = 4;
  attachment.pixelHeight = 3;
  attachment.fileName = std::move(name);
  return attachment;
}

// The session is added before connecting, so the bootstrap finds it and the bridge knows "s1" when
// the test starts. Nothing is subscribed here, so `events` stays empty and push() cannot be used
// unless the test subscribes.
struct Ready : BridgeFixture {
  Ready() {
    addSession("s1", kMetadata);
    connect();
    bootstrap();
  }
  domain::ConversationKey key() const { return {"host-1", "s1"}; }
  // Opens all that the service holds for the session, in its order, with the account secret. It
  // therefore suits sessions without a data key, and would include messages the test itself had
  // added.
  std::vector<Json> sentRecords(const std::string& sessionID) const {
    std::vector<Json> records;
    for (const Json& message : service.messagesOf(sessionID)) {
      const support::Bytes sealed = *support::base64Decode(message["content"]["c"].get<std::string>());
      records.push_back(support::parseJson(support::toString(encryption().open(sealed))));
    }
    return records;
  }
};

TEST(HappyBridgeUploads, ImagesUpToTheLimitAreSealedUnderTheBlobKeyAndUploaded) {
  Ready f;
  // Exactly the limit, the largest size that must pass; one byte more is refused as "tooLarge" in
  // the refusals test below.
  const support::Bytes data(HappyBridge::kImageLimit, 0x5a);
  const domain::PreparedImagePayload prepared = f.run(f.bridge->prepare(image(), f.key(), data));
  const auto* reference = std::get_if<domain::PreparedImageReference>(&prepared);
  ASSERT_NE(reference, nullptr);
  // The reference carries the size of the plain image, while the grant below asks for the size of
  // the sealed blob.
  EXPECT_EQ(reference->ref.byteSize, HappyBridge::kImageLimit);
  EXPECT_FALSE(reference->ref.name.has_value());
  EXPECT_EQ(reference->ref.echoOutboxKey, "outbox-1");
  const auto grants = f.requestsTo("/v1/sessions/s1/attachments/request-upload");
  ASSERT_EQ(grants.size(), 1u);
  const Json grant = support::parseJson(grants[0].body);
  // The default name does not follow the MIME type: the attachment is image/png and the name still
  // ends in .jpg.
  EXPECT_EQ(grant["filename"], "image.jpg");
  // A secret box adds a 24-byte nonce and a 16-byte authenticator, so the upload is 40 bytes
  // longer than the image.
  EXPECT_EQ(grant["size"].get<std::int64_t>(), HappyBridge::kImageLimit + 24 + 16);
  const support::Bytes blob = f.service.blobs().at(reference->ref.ref);
  // The session has no data key, so the blob key is the one the client gives for the account's
  // legacy encryption.
  EXPECT_EQ(crypto::secretBoxOpen(blob, f.client->blobKey(f.encryption())), data);

  // The fetch reads it back.
  const domain::ArtifactBlob fetched = f.run(f.bridge->fetch("host-1", reference->ref.ref));
  EXPECT_EQ(fetched.data, data);
  // The fetch is given only a host and a reference, and the type comes back as the generic one,
  // not as the image/png it was prepared with.
  EXPECT_EQ(fetched.mimeType, "application/octet-stream");
}

TEST(HappyBridgeUploads, VideosAndDocumentsAtTheirLimitsPassToTheGrantWithTheirDefaultNames) {
  Ready f;
  // The service refuses the grant, so only the request for it is made.
  f.service.setOverride([](const ht::ServiceRequest& request) -> std::optional<ht::ServiceReply> {
    // A 404 here surfaces as "staleTarget". That code therefore shows that the size and type
    // checks were passed, as a refusal by them would read "tooLarge" or "unsupported".
    if (request.path.ends_with("request-upload")) return ht::ServiceReply{404, {}, "{}"};
    return std::nullopt;
  });
  struct Case {
    domain::AttachmentKind kind;
    std::string mime;
    std::int64_t limit;
    std::string fileName;
  };
  const std::vector<Case> cases = {
      {domain::AttachmentKind::video, "video/mp4", HappyBridge::kVideoLimit, "video.mov"},
      {domain::AttachmentKind::document, "application/pdf", HappyBridge::kDocumentLimit, "document"},
  };
  for (const Case& c : cases) {
    domain::InputAttachment attachment = image();
    attachment.kind = c.kind;
    attachment.mimeType = c.mime;
    // The payload is exactly at the limit of its kind, and image() gives no file name, so both the
    // upper bound and the default name are exercised at once.
    EXPECT_EQ(f.failure(f.bridge->prepare(attachment, f.key(), support::Bytes(static_cast<std::size_t>(c.limit), 1))),
              "staleTarget")
        << c.mime;
    const auto grants = f.requestsTo("/v1/sessions/s1/attachments/request-upload");
    // Both cases ask at the same path and the service keeps its earlier requests, so the last one
    // belongs to this case.
    ASSERT_FALSE(grants.empty());
    const Json grant = support::parseJson(grants.back().body);
    EXPECT_EQ(grant["filename"], c.fileName);
    EXPECT_EQ(grant["size"].get<std::int64_t>(), c.limit + 24 + 16);
  }
}

TEST(HappyBridgeUploads, RefusalsComeBeforeAnyRequestAndGrantRefusalsMapToPreparationErrors) {
  Ready f;
  // Compared after the local refusals to show that none of them reached the service.
  const std::size_t before = f.service.requests().size();
  struct Case {
    domain::AttachmentKind kind;
    std::string mime;
    std::size_t size;
    std::string expect;
  };
  // Each limit is passed by one byte. The two GIF cases differ only in size: with 10 bytes the
  // type is refused, with none the empty payload is reported instead, so emptiness is checked
  // before the type.
  const std::vector<Case> cases = {
      {domain::AttachmentKind::image, "image/png", HappyBridge::kImageLimit + 1, "tooLarge"},
      {domain::AttachmentKind::video, "video/mp4", HappyBridge::kVideoLimit + 1, "tooLarge"},
      {domain::AttachmentKind::document, "application/pdf", HappyBridge::kDocumentLimit + 1, "tooLarge"},
      {domain::AttachmentKind::image, "image/gif", 10, "unsupported"},
      {domain::AttachmentKind::image, "image/gif", 0, "missingFile"},
  };
  for (const Case& c : cases) {
    domain::InputAttachment attachment = image();
    attachment.kind = c.kind;
    attachment.mimeType = c.mime;
    EXPECT_EQ(f.failure(f.bridge->prepare(attachment, f.key(), support::Bytes(c.size, 1))), c.expect) << c.mime;
  }
  // The session exists, but the key names another host, and a bridge serves only the host of its
  // descriptor, here "host-1".
  EXPECT_EQ(f.failure(f.bridge->prepare(image(), {"other-host", "s1"}, support::Bytes(3, 1))), "staleTarget");
  EXPECT_EQ(f.service.requests().size(), before);

  // From here on the refusal is the service's. 413 and 404 have preparation errors of their own,
  // while 500 comes out as the general "http".
  for (const auto& [status, expect] : std::vector<std::pair<int, std::string>>{{413, "tooLarge"}, {404, "staleTarget"}, {500, "http"}}) {
    // The status is copied into the handler, which the service keeps beyond this statement; each
    // round's handler takes the place of the one before.
    f.service.setOverride([status = status](const ht::ServiceRequest& request) -> std::optional<ht::ServiceReply> {
      if (request.path.ends_with("request-upload")) return ht::ServiceReply{status, {}, "{}"};
      return std::nullopt;
    });
    EXPECT_EQ(f.failure(f.bridge->prepare(image("a.png"), f.key(), support::Bytes(3, 1))), expect);
  }
}

TEST(HappyBridgeCommands, MessagesWithImagesGoAsOneBatchAndTheModelChangeIsOneRecord) {
  Ready f;
  // The seed marks "s1" as a session with a provider known to this host, which is what lets it
  // take images; "s2" below has none and is refused.
  f.bridge->threadCreation().seedProvider("s1", "claude");
  // The two references leave out different things: the first has a width of 0 and a size of 10,
  // the second has a width and height but neither name nor size. The records below must omit just
  // what is absent.
  domain::AttachmentRef first{"sessions/s1/attachments/1", "a.png", "image/png", 0, 3, 10, std::nullopt};
  domain::AttachmentRef second{"sessions/s1/attachments/2", std::nullopt, "image/png", 4, 3, std::nullopt, std::nullopt};
  domain::SendMessageCommand message{"s1", "look", {domain::PreparedImageReference{first},
                                                    domain::PreparedImageReference{second}}, "client-1"};
  EXPECT_EQ(f.run(f.bridge->send(message)).state, domain::ReceiptState::accepted);
  const std::vector<Json> records = f.sentRecords("s1");
  // One record for each image, in the order given, and the text last.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["role"], "session");
  EXPECT_EQ(records[0]["content"]["data"]["ev"]["ref"], first.ref);
  EXPECT_EQ(records[0]["content"]["data"]["ev"]["size"], 10);
  // A width of 0 counts as unknown dimensions, so the whole "image" object is left out even though
  // the height is 3.
  EXPECT_FALSE(records[0]["content"]["data"]["ev"].contains("image"));
  EXPECT_FALSE(records[1]["content"]["data"]["ev"].contains("size"));
  EXPECT_EQ(records[1]["content"]["data"]["ev"]["image"], (Json{{"width", 4}, {"height", 3}}));
  EXPECT_EQ(records[2], (Json{{"role", "user"}, {"content", {{"type", "text"}, {"text", "look"}}},
                              {"meta", {{"sentFrom", "varntolm-cli"}}}}));

  // A session this host did not create takes no images; inline payloads never.
  domain::SendMessageCommand other{"s2", "x", {domain::PreparedImageReference{first}}, "c"};
  EXPECT_EQ(f.failure(f.bridge->send(other)), "unsupportedCommand");
  domain::SendMessageCommand inlined{"s1", "x", {domain::PreparedImageInline{{1}, "image/png", "a"}}, "c"};
  EXPECT_EQ(f.failure(f.bridge->send(inlined)), "unsupportedCommand");
  // "s2" is not listed by the service either, yet it gave "unsupportedCommand". Without images an
  // unlisted session gives "malformed", so the image check comes before the lookup of the session.
  EXPECT_EQ(f.failure(f.bridge->send(domain::SendMessageCommand{"nope", "x", {}, "c"})), "malformed");

  // Sending the record does not prove that the model changed, so the outcome is reported as
  // unknown rather than as applied.
  EXPECT_TRUE(std::holds_alternative<domain::ModelChangeUnknown>(f.run(f.bridge->setModel(f.key(), "m-2", "op"))));
  // The change travels as a user message with empty text; only the "model" entry in its meta sets
  // it apart from an ordinary message.
  EXPECT_EQ(f.sentRecords("s1").back(), (Json{{"role", "user"}, {"content", {{"type", "text"}, {"text", ""}}},
                                              {"meta", {{"sentFrom", "varntolm-cli"}, {"model", "m-2"}}}}));
  EXPECT_EQ(f.failure(f.bridge->setModel({"other", "s1"}, "m", "op")), "staleTarget");
  // Even the operation just sent is looked up as unknown: its id "op" leads to no stored result.
  EXPECT_TRUE(std::holds_alternative<domain::ModelChangeUnknown>(f.run(f.bridge->lookupModelChange(f.key(), "op"))));
  EXPECT_TRUE(f.bridge->confirmsViaTurnReport());
}

TEST(HappyBridgeHistory, PagesAreAnchoredReadAndTranslatedWithoutChangingTheBridge) {
  BridgeFixture f;
  f.addSession("s1", kMetadata);
  // Sequence numbers run from 1 to 42 without gaps, and the ids carry the same number, so each
  // page below can be checked by counting.
  for (int seq = 1; seq <= 42; ++seq) f.addMessage("s1", "m" + std::to_string(seq), seq, userText("n"));
  f.connect();
  f.bootstrap();
  const auto page = [&](domain::HistoryRequest request) {
    request.agentID = request.agentID.empty() ? "s1" : request.agentID;
    return f.run(f.bridge->history(request));
  };
  // Gives the target of the latest page request, whose query shows which anchor the bridge chose.
  const auto beforeOf = [&] {
    const auto pages = f.requestsTo("/v3/sessions/s1/messages");
    return pages.back().target;
  };
  domain::HistoryRequest newest;
  newest.limit = 5;
  const domain::HistoryPage latest = page(newest);
  // With no anchor given, the page starts after the newest message: before_seq is exclusive, so 42
  // + 1 = 43 takes in message 42.
  EXPECT_NE(beforeOf().find("before_seq=43"), std::string::npos);
  ASSERT_EQ(latest.messages.size(), 5u);
  EXPECT_EQ(latest.messages.back().id, "hmsg-m42");
  EXPECT_EQ(latest.messages.front().position, (domain::TranscriptCoordinate{"h-msg-seq", 38}));
  // Five messages down from 42 end at 38. That number is the next cursor, and as the bound is
  // exclusive the following page would start with 37 and repeat nothing.
  EXPECT_EQ(latest.availability, (domain::HistoryAvailability{domain::availability::More{"38"}}));
  EXPECT_EQ(latest.nextOlder, (domain::TimelineCursor{"38"}));

  domain::HistoryRequest cursor;
  cursor.remoteCursor = "120";
  cursor.limit = 1;
  page(cursor);
  // A cursor past the newest message is passed on as it stands and not lowered to 43.
  EXPECT_NE(beforeOf().find("before_seq=120"), std::string::npos);
  domain::HistoryRequest byMessage;
  byMessage.beforeMessageID = "hmsg-m17";
  byMessage.limit = 2;
  // The id is turned into its sequence number, 17, and the page stops short of that message, so 16
  // is its newest.
  EXPECT_EQ(page(byMessage).messages.back().id, "hmsg-m16");
  domain::HistoryRequest byPosition;
  byPosition.beforePosition = domain::TranscriptCoordinate{"h-msg-seq", 9};
  byPosition.limit = 100;
  const domain::HistoryPage oldest = page(byPosition);
  // Before position 9 there are the messages 1 to 8. That is fewer than the limit of 100, so
  // nothing older is left and the history is exhausted.
  EXPECT_EQ(oldest.messages.size(), 8u);
  EXPECT_EQ(oldest.availability, (domain::HistoryAvailability{domain::availability::Exhausted{}}));

  // Counted here and compared after the refused requests, which must all be answered without
  // asking the service for a page.
  const std::size_t requests = f.requestsTo("/v3/sessions/s1/messages").size();
  // A cursor has to be a whole positive number: zero, a negative number and digits followed by
  // letters are all refused.
  for (const std::string bad : {"0", "-5", "", "12a"}) {
    domain::HistoryRequest request;
    request.remoteCursor = bad;
    const domain::HistoryPage empty = page(request);
    EXPECT_TRUE(empty.messages.empty());
    EXPECT_EQ(empty.issue, domain::TranscriptSyncError::orderUnavailable) << bad;
  }
  domain::HistoryRequest otherScope;
  // The coordinate is of another scope than "h-msg-seq", so its 9 says nothing about the order of
  // messages and cannot serve as an anchor.
  otherScope.beforePosition = domain::TranscriptCoordinate{"p-perm", 9};
  EXPECT_EQ(page(otherScope).issue, domain::TranscriptSyncError::orderUnavailable);
  domain::HistoryRequest unknownID;
  unknownID.beforeMessageID = "hmsg-zzz";
  EXPECT_EQ(page(unknownID).issue, domain::TranscriptSyncError::orderUnavailable);
  domain::HistoryRequest unknownSession;
  unknownSession.agentID = "s9";
  const domain::HistoryPage none = page(unknownSession);
  // A session the bridge does not know is not reported as an issue of the page; the reason stands
  // in the availability instead.
  EXPECT_FALSE(none.issue.has_value());
  EXPECT_EQ(none.availability, (domain::HistoryAvailability{domain::availability::Unavailable{domain::TranscriptSyncError::orderUnavailable}}));
  EXPECT_EQ(f.requestsTo("/v3/sessions/s1/messages").size(), requests);

  // A message that does not open is left out and marks the page.
  f.service.addMessage("s1", Json{{"id", "bad"}, {"seq", 0}, {"createdAt", 1}, {"content", {{"c", "!!"}}}});
  domain::HistoryRequest withBad;
  // The cursor takes in the sequence numbers 0 and 1, which are the unreadable record and "m1".
  // Only "m1" opens, so the page holds one message and still carries the issue.
  withBad.remoteCursor = "2";
  withBad.limit = 10;
  const domain::HistoryPage marked = page(withBad);
  EXPECT_EQ(marked.issue, domain::TranscriptSyncError::identityConflict);
  EXPECT_EQ(marked.messages.size(), 1u);
}

TEST(HappyBridgeHistory, AttachmentReferencesAreCheckedBeforeAnythingIsFetched) {
  Ready f;
  const std::size_t before = f.service.requests().size();
  // The references have, in turn, no attachment id, an empty session, a parent step as the
  // session, a parent step leading into another session, another root, and a session the bridge
  // does not know.
  for (const std::string ref : {"sessions/s1/attachments/", "sessions//attachments/x", "sessions/../attachments/x",
                                "sessions/s1/../s2/attachments/x", "other/s1/attachments/x", "sessions/s9/attachments/x"}) {
    EXPECT_EQ(f.failure(f.bridge->fetch("host-1", ref)), "staleTarget") << ref;
  }
  EXPECT_EQ(f.failure(f.bridge->fetch("other-host", "sessions/s1/attachments/x")), "staleTarget");
  EXPECT_EQ(f.service.requests().size(), before);
  // This reference is well formed and its session is known, so the service is asked. It has no
  // such blob, which ends in the same code as the local refusals; only the request count above
  // tells the two apart.
  EXPECT_EQ(f.failure(f.bridge->fetch("host-1", "sessions/s1/attachments/missing")), "staleTarget");
  // A blob sealed under another key does not open.
  const domain::PreparedImagePayload prepared = f.run(f.bridge->prepare(image("x.png"), f.key(), support::Bytes(8, 1)));
  const std::string ref = std::get<domain::PreparedImageReference>(prepared).ref.ref;
  // The blob under an existing reference is replaced by 64 bytes that were never sealed. It
  // downloads as before and fails only on opening, hence "invalidImage" and not "staleTarget".
  f.service.putBlob(ref, support::Bytes(64, 3));
  EXPECT_EQ(f.failure(f.bridge->fetch("host-1", ref)), "invalidImage");
  // A download address that is no URL is the bridge's malformed "downloadUrl".
  f.service.setOverride([](const ht::ServiceRequest& request) -> std::optional<ht::ServiceReply> {
    // The request succeeds with 200, so the failure can only come from reading the address in the
    // reply.
    if (request.path.ends_with("request-download")) return ht::ServiceReply{200, {}, R"({"downloadUrl":"::"})"};
    return std::nullopt;
  });
  // failure() would give the code alone, and the detail has to be checked too.
  try {
    f.run(f.bridge->fetch("host-1", ref));
    ADD_FAILURE() << "fetched";
  } catch (const support::Error& error) {
    EXPECT_TRUE(error.is(HappyBridgeError::malformed)) << error.what();
    EXPECT_EQ(error.detail(), "downloadUrl");
  }
}

// Builds an envelope as the replay server sends it: the payload is plain JSON in base64, not
// sealed, and the sequence number stands both in "messageSeq" and in "wire".
Json replayed(const std::string& agent, const std::string& id, std::int64_t seq, const std::string& source,
              const Json& document) {
  return Json{{"agentID", agent},
              {"source", source},
              {"messageID", id},
              {"messageSeq", seq},
              {"createdAtMilliseconds", 1'700'000'000'000 + seq},
              {"payload", support::base64Encode(support::asBytes(support::writeJson(document)))},
              {"wire", {{"seq", seq}, {"sha256", "d"}}}};
}

TEST(HappyBridgeReplay, ReplaysCapturedEnvelopesReadOnlyAndWaitsForReadiness) {
  BridgeFixture f;
  const std::string token = support::base64Encode(support::Bytes(32, 9));
  // Served out of order on purpose, with "m1" used by both agents, so that neither the order of
  // arrival nor the message id alone can give the expected snapshot.
  f.service.setReplay(token, {replayed("a2", "m1", 1, "history", userText("x")),
                              replayed("a1", "m2", 3, "socket", userText("z")),
                              replayed("a1", "m1", 2, "socket", userText("y"))});
  auto replay = HappyDecodedReplayClient::make(f.ioc.get_executor(), f.service.origin(), f.service.socketOrigin(), token,
                                               f.session, {}, HappySocket::Options{f.service.trust(), f.clock});
  domain::HostDescriptor descriptor{"replay-host", "Replayed", domain::PairingPayload{domain::pairing::TerminalOnly{}},
                                    true};
  // A second bridge beside the fixture's own, so the helpers that act on `f.bridge`, such as
  // connect() and bootstrap(), do not apply to it.
  auto bridge = HappyBridge::makeReplay(f.ioc.get_executor(), descriptor, replay, f.session, nullptr, f.options());
  EXPECT_EQ(bridge->capabilities().rawValue, 0u);
  EXPECT_EQ(f.failure(bridge->machines()), "replayReadOnly");
  EXPECT_EQ(f.failure(bridge->send(domain::InterruptCommand{"a1"})), "replayReadOnly");
  // The fixture's bridge is not a replay bridge, so waiting for readiness fails at once instead of
  // hanging.
  EXPECT_EQ(f.failure(f.bridge->waitForReplayReady()), "notConnected");
  bool ready = false;
  // The wait starts before the bridge is connected and has to stay pending until the replay is
  // ready, so it runs as a task of its own while the test goes on.
  support::spawn(f.ioc.get_executor(), [&]() -> support::Task<void> {
    co_await bridge->waitForReplayReady();
    ready = true;
  });
  f.settle();
  EXPECT_FALSE(ready);
  f.runVoid(bridge->connect());
  EXPECT_EQ(bridge->state(), domain::ConnectionState::online);
  const domain::TolmSnapshot snapshot = f.run(bridge->bootstrap());
  f.until([&] { return ready; });
  ASSERT_EQ(snapshot.agents.size(), 2u);
  EXPECT_EQ(snapshot.agents[0].id, "a1");
  // The envelopes carry no session metadata, so each session takes the name of the host descriptor
  // as its title.
  EXPECT_EQ(snapshot.agents[0].title, "Replayed");
  EXPECT_TRUE(snapshot.coverage.messages.contains("a2"));
  EXPECT_TRUE(snapshot.permissions.empty());
  // Sessions in id order, each in sequence order, whatever the order served.
  ASSERT_EQ(snapshot.messages.size(), 3u);
  // Agent a1 comes first with seq 2 and 3, which are "m1" and "m2", then a2 with its own "m1". The
  // agent ids are checked as well because the two "m1" messages have the same id.
  EXPECT_EQ(snapshot.messages[0].id, "hmsg-m1");
  EXPECT_EQ(snapshot.messages[0].agentID, "a1");
  EXPECT_EQ(snapshot.messages[1].id, "hmsg-m2");
  EXPECT_EQ(snapshot.messages[2].agentID, "a2");
  f.run(bridge->bootstrap());
  // A repeated bootstrap goes over the connection already open and does not start another.
  EXPECT_EQ(f.service.socketConnections(), 1);
  // The fixture's destructor disconnects only `f.bridge`, so this bridge is ended here.
  f.runVoid(bridge->disconnect());
  EXPECT_EQ(f.failure(bridge->waitForReplayReady()), "notConnected");
}

std::vector<std::string> appendedIDs(const BridgeFixture& f) {
  std::vector<std::string> ids;
  // Flattened first, because an appended message may arrive inside a record and would be missed at
  // the top level.
  for (const domain::SyncEvent& event : f.flatEvents()) {
    if (const auto* appended = event.as<se::MessageAppended>()) ids.push_back(appended->message.id);
  }
  return ids;
}

TEST(HappyBridgeReplay, LiveEnvelopesFollowTheBootstrapAndGoOnAfterAResumeWithTheSameIDs) {
  BridgeFixture f;
  const std::string token = support::base64Encode(support::Bytes(32, 9));
  f.service.setReplay(token, {replayed("a1", "m1", 1, "history", userText("x"))});
  auto replay = HappyDecodedReplayClient::make(f.ioc.get_executor(), f.service.origin(), f.service.socketOrigin(), token,
                                               f.session, {}, HappySocket::Options{f.service.trust(), f.clock});
  domain::HostDescriptor descriptor{"replay-host", "Replayed", domain::PairingPayload{domain::pairing::TerminalOnly{}},
                                    true};
  // Takes the place of the fixture's bridge, so that subscribe(), bootstrap() and the destructor
  // work on the replay. It has to happen before subscribe(), which binds to the bridge it finds.
  f.bridge = HappyBridge::makeReplay(f.ioc.get_executor(), descriptor, replay, f.session, nullptr, f.options());
  f.subscribe();
  f.runVoid(f.bridge->connect());
  f.bootstrap();

  // Looks for the exact frame among all that the service received: for seq 2 it is
  // 42["replay-ack",{"seq":2}].
  const auto sentAck = [&](std::int64_t seq) {
    const std::string ack = "42[\"replay-ack\",{\"seq\":" + std::to_string(seq) + "}]";
    const std::vector<std::string> frames = f.service.socketFrames();
    return std::find(frames.begin(), frames.end(), ack) != frames.end();
  };
  f.service.sendToSockets(BridgeFixture::eventFrame("replay-decoded", replayed("a1", "m2", 2, "socket", userText("y"))));
  // The acknowledgement is what is awaited, and until() settles the loop afterwards, so the events
  // of the envelope are collected when the ids are compared.
  ASSERT_TRUE(f.until([&] { return sentAck(2); }));
  // "m1" is missing here because it came with the bootstrap, and a snapshot does not announce its
  // messages as appended.
  EXPECT_EQ(appendedIDs(f), std::vector<std::string>{"hmsg-m2"});

  // The replay server hands over to a new token: the feed goes on on the new socket.
  const std::string fresh = support::base64Encode(support::Bytes(32, 11));
  // The service must accept the new token before the bridge hears of it, or the new connection
  // would be turned away.
  f.service.acceptToken(fresh);
  f.service.sendToSockets(BridgeFixture::eventFrame("replay-resume", Json{{"token", fresh}}));
  ASSERT_TRUE(f.until([&] {
    int opened = 0;
    for (const std::string& frame : f.service.socketFrames()) opened += frame.starts_with("40") ? 1 : 0;
    // "40" opens a Socket.IO connection, so two such frames are the first socket and its
    // successor. Requiring one open socket as well waits until the old one is gone, so the next
    // envelope can only arrive on the new one.
    return opened == 2 && f.service.openSockets() == 1;
  }));
  f.service.sendToSockets(BridgeFixture::eventFrame("replay-decoded", replayed("a1", "m3", 3, "socket", userText("z"))));
  ASSERT_TRUE(f.until([&] { return sentAck(3); }));
  EXPECT_EQ(appendedIDs(f), (std::vector<std::string>{"hmsg-m2", "hmsg-m3"}));

  // A rebuild from the replay's bootstrap (now under the new token) keeps what came live, under the same ids.
  f.service.setReplay(fresh, {replayed("a1", "m1", 1, "history", userText("x"))});
  const domain::TolmSnapshot again = f.bootstrap();
  std::vector<std::string> ids;
  for (const domain::ChatMessage& message : again.messages) ids.push_back(message.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"hmsg-m1", "hmsg-m2", "hmsg-m3"}));
  EXPECT_EQ(f.failure(f.bridge->send(domain::InterruptCommand{"a1"})), "replayReadOnly");
}

TEST(HappyBridgeFacts, TitlesDirectoriesAndProjectAssociations) {
  // The summary is looked at before the title, and a blank one leads straight to the fallback: the
  // result is "fb" although the title "T" is there.
  EXPECT_EQ(HappyBridge::sessionTitle({{"summary", {{"text", "  "}}}, {"title", "T"}}, "fb"), "fb");
  // A title is returned as written, with its spaces, whereas the directory below is trimmed.
  EXPECT_EQ(HappyBridge::sessionTitle({{"title", " T "}}, "fb"), " T ");
  EXPECT_EQ(HappyBridge::sessionTitle({{"name", "N"}}, "fb"), "N");
  // A title that is no string counts as absent.
  EXPECT_EQ(HappyBridge::sessionTitle({{"title", 3}}, "fb"), "fb");
  EXPECT_EQ(HappyBridge::sessionDirectory({{"path", " /a \n"}}), "/a");
  EXPECT_FALSE(HappyBridge::sessionDirectory({{"path", "   "}}).has_value());
  // An association needs both parts: a path that is blank after trimming or an empty machine id
  // gives none.
  EXPECT_FALSE(HappyBridge::projectAssociation({{"path", "  "}, {"machineId", "m"}}, "h").has_value());
  EXPECT_FALSE(HappyBridge::projectAssociation({{"path", "/a"}, {"machineId", ""}}, "h").has_value());
  const auto association = HappyBridge::projectAssociation({{"path", "/a"}, {"machineId", "m"}}, "h");
  ASSERT_TRUE(association.has_value());
  const auto* key = domain::knownProjectKey(association);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->machineID, "m");
  EXPECT_EQ(domain::identityText(key->identity), "/a");
}

TEST(HappyBridgeFacts, PermissionRequestsFactsAndControlEvents) {
  // The entries are chosen to be refused at different points. "a" has no tool, "z" was created at
  // 0, "c" has an unknown status and "d" was completed before it was created; "b" is valid both as
  // an open request and as a completed one.
  const Json state = {{"requests", {{"b", {{"tool", "Bash"}, {"createdAt", 2000}}},
                                    {"a", {{"arguments", {{"x", 1}}}, {"createdAt", 1000}}},
                                    {"z", {{"tool", "Read"}, {"createdAt", 0}}}}},
                      {"completedRequests", {{"b", {{"tool", "Bash"}, {"createdAt", 2000}, {"status", "approved"}, {"completedAt", 3000}}},
                                             {"c", {{"tool", "Bash"}, {"createdAt", 2000}, {"status", "other"}, {"completedAt", 3000}}},
                                             {"d", {{"tool", "Bash"}, {"createdAt", 2000}, {"status", "denied"}, {"completedAt", 1000}}}}}};
  const auto requests = HappyBridge::permissions(state, "s");
  // Only "a" is dropped. "z" passes, as the creation time is not held against it here, and "b"
  // stays although it is also among the completed ones, which this method does not take into
  // account.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].id, "s:b");
  // The request has no arguments, and the text for that is an empty object.
  EXPECT_EQ(requests[0].detailText, "{}");
  EXPECT_EQ(requests[1].id, "s:z");
  EXPECT_EQ(requests[0].actions.size(), 2u);

  const domain::ConversationKey key{"h", "s"};
  const auto [facts, issues] = HappyBridge::permissionFacts(state, key, 7, domain::AttentionFactOrigin::live);
  // Both facts are about "b": the first from the open request, the second from its completion.
  ASSERT_EQ(facts.size(), 2u);
  EXPECT_EQ(facts[0].source.id.objectID, "s:b");
  // The creation time is part of the identity, so a later request that reuses the id "b" would be
  // a different occurrence.
  EXPECT_EQ(facts[0].source.id.generation, "created:2000.0");
  EXPECT_EQ(facts[0].source.version, (domain::TranscriptCoordinate{"h-agent-state", 7}));
  EXPECT_TRUE(facts[0].isNewOccurrence);
  EXPECT_TRUE(facts[1].resolution.has_value());
  // Only an open request seen live is a new occurrence; its resolution is not, nor is the same
  // request found on recovery, as checked below.
  EXPECT_FALSE(facts[1].isNewOccurrence);
  ASSERT_EQ(issues.size(), 4u);  // a (no tool), z (created 0), c (status), d (completed before created)
  EXPECT_EQ(issues[0].objectID, "s:a");

  const auto recovery = HappyBridge::permissionFacts(state, key, 7, domain::AttentionFactOrigin::recovery);
  EXPECT_FALSE(recovery.first[0].isNewOccurrence);
  // Without a valid version the facts could not be ordered, so none are given. A single issue
  // stands for the whole state, which is why it names no object.
  const auto noVersion = HappyBridge::permissionFacts(state, key, -1, domain::AttentionFactOrigin::live);
  EXPECT_TRUE(noVersion.first.empty());
  ASSERT_EQ(noVersion.second.size(), 1u);
  EXPECT_FALSE(noVersion.second[0].objectID.has_value());

  domain::ChatTurn active{"t1", "s", domain::TurnStatus::active, support::Date{0}, {}, {}, {}, {}};
  domain::ChatTurn done = active;
  done.status = domain::TurnStatus::completed;
  domain::ChatTurn other = active;
  other.agentID = "a";
  // The events for "s" are folded together and the last one counts: its turn was active and then
  // completed. "a" has one event, which came last.
  const auto controls = HappyBridge::controlFacts({se::TurnChanged{active}, se::TurnChanged{done}, se::TurnChanged{other}});
  ASSERT_EQ(controls.size(), 2u);
  // One fact for each agent, with "a" ahead of "s" although its event came later.
  EXPECT_EQ(controls[0].as<se::ControlObserved>()->agentID, "a");
  // Present and empty means it is known that no turn is running. The pending permissions are
  // absent instead, as turn events tell nothing about them.
  EXPECT_TRUE(controls[1].as<se::ControlObserved>()->state.activeTurnIDs->empty());
  EXPECT_FALSE(controls[1].as<se::ControlObserved>()->state.pendingPermissionIDs.has_value());
  EXPECT_TRUE(HappyBridge::controlFacts({}).empty());
}

}  // namespace happy_bridge_requests_test
