/*
 * Exercises the main client against a scripted service: login by signed challenge, session and
 * message reading, sealed writes, attachments and error reporting. Most tests log in first,
 * because the calls after it carry the token that the login stores in the client. They then
 * compare what the service recorded with what the client returned, opening sealed fields with
 * libsodium directly. Two hooks shape the runs: a service override replaces chosen replies until
 * it is set again, and the transport-frame hook collects what the client would hand to a capture.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "bridges/happy/client/fuzz/answer_fuzz.h"
#include "bridges/happy/client/tests/happy_client_test_support.h"
#include "support/base64.h"
#include "support/json_fwd.h"
#include "support/json_library.h"
#include "support/tests/fuzz_corpus.h"
#include "support/uuid.h"

namespace varn::happy {
namespace happy_client_test {

using namespace happy_client_test_support;
using support::Bytes;
using support::Json;
using testing::ServiceReply;
using testing::ServiceRequest;

Json bodyOf(const ServiceRequest& request) { return support::parseJson(request.body); }

// Opens a secretbox laid out as a 24-byte nonce followed by a 16-byte tag and the ciphertext,
// hence the 40 bytes of overhead. The input must be valid base64 of at least 40 bytes; a wrong key
// or altered data throws.
Bytes opened(const std::string& base64, const Bytes& key) {
  const Bytes sealed = *support::base64Decode(base64);
  Bytes plaintext(sealed.size() - 40);
  if (crypto_secretbox_open_easy(plaintext.data(), sealed.data() + 24, sealed.size() - 24, sealed.data(), key.data()) != 0) {
    throw std::runtime_error("does not open");
  }
  return plaintext;
}

// A message as the service stores it. Tests vary the id and the sequence number, which drive
// paging and correlation; the content is filler.
Json message(std::string id, std::int64_t seq) {
  return Json{{"id", std::move(id)}, {"seq", seq}, {"createdAt", 1000.5}, {"content", {{"t", "x"}, {"c", "YQ=="}}}};
}

TEST(HappyClient, BuildsFromFieldsAndCredentials) {
  ServiceFixture f;
  EXPECT_EQ(HappyClient::make("https://a/", {}, {}, nullptr)->server(), "https://a");
  EXPECT_EQ(HappyClient::make("https://a//", {}, {}, nullptr)->server(), "https://a/");
  EXPECT_EQ(HappyClient::make("https://a", {}, {}, nullptr)->server(), "https://a");

  // An empty stored token means no token: token() is then unset, and credentials() writes it back
  // as an empty string.
  const HappyCredentials stored{"https://b/", support::base64Encode(f.secret), ""};
  const auto rebuilt = HappyClient::fromCredentials(stored, f.ioc.get_executor(), f.configuration());
  EXPECT_EQ(rebuilt->secret(), f.secret);
  EXPECT_FALSE(rebuilt->token());
  EXPECT_EQ(rebuilt->credentials(), (HappyCredentials{"https://b", stored.secretBase64, ""}));
  // The decoded secret must be exactly 32 bytes and its text strict standard base64, so a leading
  // space or the URL-safe alphabet is refused as well.
  const std::vector<std::string> badSecrets{support::base64Encode(pattern(31, 1)), support::base64Encode(pattern(33, 1)),
                                            " " + stored.secretBase64, support::base64UrlEncode(pattern(32, 250)) + "="};
  for (const std::string& bad : badSecrets) {
    try {
      (void)HappyClient::fromCredentials({"https://b", bad, "t"}, f.ioc.get_executor(), f.configuration());
      ADD_FAILURE() << bad;
    } catch (const HappyError& error) {
      EXPECT_EQ(error, HappyError::malformed("invalid credential secret"));
    }
  }
}

TEST(HappyClient, LogsInWithASignedChallenge) {
  ServiceFixture f;
  std::vector<HappyTransportFrame> frames;
  // Returning no reference is allowed; the hook then observes the frames without tagging anything.
  f.client->setOnTransportFrame([&](const HappyTransportFrame& frame) -> std::optional<HappyWireReference> {
    frames.push_back(frame);
    return std::nullopt;
  });
  f.login();
  // An empty function removes the hook. The second login therefore adds no frames, and the two
  // counted below are the request and the response of the first.
  f.client->setOnTransportFrame({});
  f.login();
  ASSERT_EQ(f.service.issuedTokens().size(), 2u);
  EXPECT_EQ(f.client->token(), f.service.issuedTokens().back());

  const std::vector<ServiceRequest> requests = f.service.requests();
  const Json first = bodyOf(requests[0]);
  const Json second = bodyOf(requests[1]);
  // The account secret serves as the Ed25519 seed, so the same secret yields the same public key
  // at each login, while the challenge changes.
  Bytes publicKey(crypto_sign_PUBLICKEYBYTES), secretKey(crypto_sign_SECRETKEYBYTES);
  crypto_sign_seed_keypair(publicKey.data(), secretKey.data(), f.secret.data());
  EXPECT_EQ(first["publicKey"], support::base64Encode(publicKey));
  EXPECT_EQ(second["publicKey"], first["publicKey"]);
  EXPECT_NE(second["challenge"], first["challenge"]);
  const Bytes challenge = *support::base64Decode(first["challenge"].get<std::string>());
  const Bytes signature = *support::base64Decode(first["signature"].get<std::string>());
  EXPECT_EQ(challenge.size(), 32u);
  // The signature covers the raw challenge bytes, not their base64 text.
  EXPECT_EQ(crypto_sign_verify_detached(signature.data(), challenge.data(), challenge.size(), publicKey.data()), 0);
  // The login never carries a token, even the second one.
  EXPECT_FALSE(requests[1].headers.find("Authorization"));
  EXPECT_EQ(requests[1].headers.find("Content-Type"), "application/json");
  EXPECT_FALSE(requests[1].headers.find("X-Happy-Client"));
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].kind, "redacted-auth");
  EXPECT_EQ(frames[0].route, "auth");
  EXPECT_TRUE(frames[0].isCredential);
  // Login frames still reach the hook, but with their bytes left out, because the answer contains
  // the token.
  EXPECT_FALSE(frames[0].bytes);
  EXPECT_EQ(frames[1].direction, HappyTransportDirection::upstreamToTolm);
  EXPECT_EQ(frames[1].kind, "redacted-auth");
  EXPECT_FALSE(frames[1].bytes);

  // An empty token fails and keeps the one held; "success" is never read.
  const std::string held = *f.client->token();
  f.service.setOverride([](const ServiceRequest& r) -> std::optional<ServiceReply> {
    // Returning nothing leaves other paths to the service's normal handling.
    if (r.path != "/v1/auth") return std::nullopt;
    return ServiceReply{200, {}, R"({"success":true,"token":""})"};
  });
  EXPECT_EQ(f.failure(f.client->authenticate()), HappyError::malformed("empty token"));
  EXPECT_EQ(f.client->token(), held);
  f.service.setOverride([](const ServiceRequest& r) -> std::optional<ServiceReply> {
    if (r.path != "/v1/auth") return std::nullopt;
    return ServiceReply{200, {}, R"({"success":false,"token":"t-9"})"};
  });
  f.login();
  EXPECT_EQ(f.client->token(), "t-9");

  // make() accepts a secret of any length; a 16-byte one fails when the login needs its 32-byte
  // signing seed, before a request is sent.
  const auto shortSecret = HappyClient::make(f.service.origin(), pattern(16, 1), {}, f.session, f.clock);
  const std::size_t before = f.service.requests().size();
  try {
    f.run(shortSecret->authenticate());
    ADD_FAILURE();
  } catch (const support::Error& error) {
    EXPECT_EQ(error.detail(), "invalid signing seed length");
  }
  EXPECT_EQ(f.service.requests().size(), before);

  // A server with a path of its own: its login is still the login, and the
  // answer's token never reaches the capture hook.
  const auto prefixed = HappyClient::make(f.service.origin() + "/api/", f.secret, {}, f.session, f.clock);
  f.service.setOverride([](const ServiceRequest& r) -> std::optional<ServiceReply> {
    if (r.path != "/api/v1/auth") return std::nullopt;
    return ServiceReply{200, {}, R"({"success":true,"token":"t-prefixed"})"};
  });
  // The vector still holds the two frames of the first login, which would spoil the count.
  frames.clear();
  prefixed->setOnTransportFrame([&](const HappyTransportFrame& frame) -> std::optional<HappyWireReference> {
    frames.push_back(frame);
    return std::nullopt;
  });
  f.run(prefixed->authenticate());
  EXPECT_EQ(prefixed->token(), "t-prefixed");
  ASSERT_EQ(frames.size(), 2u);
  for (const HappyTransportFrame& frame : frames) {
    EXPECT_EQ(frame.kind, "redacted-auth");
    EXPECT_TRUE(frame.isCredential);
    EXPECT_FALSE(frame.bytes);
  }
  EXPECT_EQ(frames[0].route, "auth");
}

TEST(HappyClient, ReadsSessionsAndPagesMessagesForwardAndBack) {
  ServiceFixture f;
  f.login();
  // The id contains "/" and "?", which must be percent-encoded to stay inside one path segment. A
  // null key and an absent metadata field are both read as unset.
  f.service.addSession(Json{{"id", "s/1?x"}, {"seq", 3}, {"active", true}, {"dataEncryptionKey", nullptr},
                            {"createdAt", 1}, {"updatedAt", 2.5}});
  const std::vector<HappySession> sessions = f.run(f.client->sessions());
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_FALSE(sessions[0].dataEncryptionKey);
  EXPECT_FALSE(sessions[0].metadata);
  EXPECT_DOUBLE_EQ(sessions[0].updatedAt, 2.5);
  const ServiceRequest listing = f.service.requests().back();
  EXPECT_EQ(listing.headers.find("Authorization"), "Bearer " + *f.client->token());
  // This client names itself differently from the account-link clients, so the two header values
  // are not interchangeable.
  EXPECT_EQ(listing.headers.find("X-Happy-Client"), "varntolm-cli/0.1");

  // With pages of 100, the first is full and makes the client ask again after sequence number 100.
  // The second brings 50, which is short and ends the paging.
  for (int i = 1; i <= 150; ++i) f.service.addMessage("s/1?x", message("m" + std::to_string(i), i));
  const std::vector<HappyMessage> all = f.run(f.client->allMessages("s/1?x"));
  EXPECT_EQ(all.size(), 150u);
  std::vector<std::string> targets;
  for (const ServiceRequest& r : f.service.requests()) {
    if (r.path.starts_with("/v3")) targets.push_back(r.target);
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"/v3/sessions/s%2F1%3Fx/messages?limit=100",
                                               "/v3/sessions/s%2F1%3Fx/messages?limit=100&after_seq=100"}));
  (void)f.run(f.client->messages("s/1?x", 0, 0));
  // messages() passes its limit on unchanged, even zero, unlike messagesBefore() below.
  EXPECT_EQ(f.service.requests().back().target, "/v3/sessions/s%2F1%3Fx/messages?limit=0&after_seq=0");

  // messagesBefore() brings the limit into the range 1 to 500 before sending it: 0 and -5 become
  // 1, and 2000 becomes 500.
  for (const auto& [limit, sent] : std::vector<std::pair<std::int64_t, std::string>>{{0, "1"}, {-5, "1"}, {37, "37"}, {2000, "500"}}) {
    const HappyClient::MessagesPage page = f.run(f.client->messagesBefore("s/1?x", 120, limit));
    EXPECT_EQ(f.service.requests().back().target, "/v3/sessions/s%2F1%3Fx/messages?limit=" + sent + "&before_seq=120");
    // Messages 1 to 119 lie before number 120, so limits of 1 and 37 leave more to fetch and 500
    // does not.
    EXPECT_EQ(page.hasMore, std::stoi(sent) < 119);
  }

  // A full page that does not raise the sequence number ends the paging.
  f.service.setOverride([](const ServiceRequest& r) -> std::optional<ServiceReply> {
    if (!r.path.starts_with("/v3")) return std::nullopt;
    Json page = Json::array();
    // The count must equal the page limit, since a shorter page would end the paging normally.
    // With each number at 0 the next request could not move forward.
    for (int i = 0; i < 100; ++i) page.push_back(message("d" + std::to_string(i), 0));
    return ServiceReply{200, {}, support::writeJson(Json{{"messages", page}})};
  });
  EXPECT_EQ(f.failure(f.client->allMessages("s/1?x")), HappyError::malformed("message page did not advance"));
}

TEST(HappyClient, AttachesWireReferencesAndCorrelationsOfTheLineage) {
  ServiceFixture f;
  f.login();
  f.service.setOverride([](const ServiceRequest& r) -> std::optional<ServiceReply> {
    if (r.path != "/v3/sessions/s1/messages") return std::nullopt;
    // The second message has its number as text. That makes decoding the page fail, while the
    // correlation list simply skips the entry and keeps "a:1", the id and number of the first.
    const Json page = {{"messages", {message("a", 1), Json{{"id", "b"}, {"seq", "2"}, {"createdAt", 1}}}}};
    return ServiceReply{200, {}, support::writeJson(page)};
  });
  std::vector<HappyTransportFrame> frames;
  f.client->setOnTransportFrame([&](const HappyTransportFrame& frame) -> std::optional<HappyWireReference> {
    frames.push_back(frame);
    // The running frame count serves as the reference number, so a message's reference tells which
    // frame it came from.
    return HappyWireReference{static_cast<std::int64_t>(frames.size()), "digest"};
  });
  EXPECT_THROW(f.run(f.client->messages("s1", std::nullopt, 10)), support::DecodeError);  // "seq" as text
  // Both frames are there although the call threw, so the response is captured before it is
  // decoded.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].kind, "redacted-auth");  // a request with a token
  EXPECT_EQ(frames[0].route, "history");
  EXPECT_EQ(frames[1].kind, "http_response");
  EXPECT_EQ(frames[1].correlationIDs, std::vector<std::string>{"a:1"});
  EXPECT_TRUE(frames[1].bytes);

  f.service.addMessage("s2", message("c", 7));
  // Correlations are now limited to session s1, so the page read from s2 gets none. Its messages
  // still carry the wire reference of their response, the last frame captured.
  f.client->setCaptureLineageSessionID("s1");
  const std::vector<HappyMessage> page = f.run(f.client->messages("s2", std::nullopt, 10));
  EXPECT_TRUE(frames.back().correlationIDs.empty());
  ASSERT_EQ(page.size(), 1u);
  EXPECT_EQ(page[0].wire, (HappyWireReference{static_cast<std::int64_t>(frames.size()), "digest"}));
  f.client->setCaptureLineageSessionID("s2");
  (void)f.run(f.client->messages("s2", std::nullopt, 10));
  EXPECT_EQ(frames.back().correlationIDs, std::vector<std::string>{"c:7"});

  // The route depends on path and method together. "unexpected_write" is also given to a GET of a
  // single session, so it must not be read as proof of a write.
  EXPECT_EQ(HappyClient::outboundRoute("/v1/sessions/x/attachments/request-upload", "POST"), "auth");
  EXPECT_EQ(HappyClient::outboundRoute("/v1/sessions", "POST"), "unexpected_write");
  EXPECT_EQ(HappyClient::outboundRoute("/v1/sessions/abc", "GET"), "unexpected_write");
  EXPECT_EQ(HappyClient::outboundRoute("/v1/machines", "GET"), "catalog");
  // A trailing slash is tolerated, but both the "/v3" prefix and the "messages" segment are
  // required.
  EXPECT_EQ(HappyClient::messagesSessionID("/v3/sessions/s/messages/"), "s");
  EXPECT_FALSE(HappyClient::messagesSessionID("/v1/sessions/s/messages"));
  EXPECT_FALSE(HappyClient::messagesSessionID("/v3/sessions/s"));
  // A body that is not JSON yields no correlations instead of an exception.
  EXPECT_TRUE(HappyClient::messageCorrelations("not json").empty());
  // The session list counts as a credential response, while a path below it does not.
  EXPECT_TRUE(HappyClient::isCredentialResponse("/v1/sessions"));
  EXPECT_FALSE(HappyClient::isCredentialResponse("/v1/sessions/x"));
}

TEST(HappyClient, CreatesSessionsAndSendsSealedRecords) {
  ServiceFixture f;
  f.login();
  const HappySession created = f.run(f.client->createSession("tag-1", Json{{"path", "/repo"}}, std::nullopt));
  const Json body = bodyOf(f.service.requests().back());
  EXPECT_EQ(body["tag"], "tag-1");
  // Absent values are sent as explicit nulls here, unlike the daemon state in machine
  // registration, which is left out.
  EXPECT_TRUE(body["agentState"].is_null());
  EXPECT_TRUE(body["dataEncryptionKey"].is_null());
  EXPECT_EQ(support::parseJson(support::toString(opened(body["metadata"], f.secret))), Json({{"path", "/repo"}}));
  const HappySession again = f.run(f.client->createSession("tag-1", Json{{"path", "/repo"}}, Json{{"s", 1}}));
  // The metadata is the same in both calls, yet the sealed text differs, because each sealing uses
  // a new nonce.
  EXPECT_NE(bodyOf(f.service.requests().back())["metadata"], body["metadata"]);
  EXPECT_EQ(support::parseJson(support::toString(opened(bodyOf(f.service.requests().back())["agentState"], f.secret))),
            Json({{"s", 1}}));
  f.run(f.client->deleteSession(again.id));
  EXPECT_EQ(f.service.requests().back().method, "DELETE");

  // Legacy encryption seals with the account secret itself, which is why the records can be opened
  // with the fixture's secret.
  const SessionEncryption legacy = SessionEncryption::legacy(f.secret);
  EXPECT_EQ(f.run(f.client->send(created.id, "hello", legacy)), "hello");
  const Json sent = bodyOf(f.service.requests().back());
  ASSERT_EQ(sent["messages"].size(), 1u);
  const std::string localId = sent["messages"][0]["localId"];
  EXPECT_EQ(localId.size(), 36u);
  EXPECT_TRUE(support::Uuid::parse(localId));
  // Comparing with the parsed form's own text pins the spelling of the identifier, not just its
  // validity.
  EXPECT_EQ(localId, support::Uuid::parse(localId)->text());
  EXPECT_EQ(support::parseJson(support::toString(opened(sent["messages"][0]["content"], f.secret))),
            support::parseJson(R"({"role":"user","content":{"type":"text","text":"hello"},"meta":{"sentFrom":"varntolm-cli"}})"));

  // An empty batch is still sent, with an empty message array.
  f.run(f.client->sendBatch(created.id, {}, legacy));
  EXPECT_EQ(bodyOf(f.service.requests().back()), Json({{"messages", Json::array()}}));
  f.run(f.client->sendBatch(created.id, {Json{{"n", 1}}, Json{{"n", 2}}, Json{{"n", 3}}}, legacy));
  const Json batch = bodyOf(f.service.requests().back());
  ASSERT_EQ(batch["messages"].size(), 3u);
  EXPECT_NE(batch["messages"][0]["localId"], batch["messages"][1]["localId"]);
  EXPECT_EQ(support::parseJson(support::toString(opened(batch["messages"][2]["content"], f.secret))), Json({{"n", 3}}));
  // One message from send(), none from the empty batch and three from the last one.
  EXPECT_EQ(f.service.messagesOf(created.id).size(), 4u);
}

TEST(HappyClient, FailsWithTheStatusAndTheStartOfTheBody) {
  ServiceFixture f;
  f.login();
  std::string body;
  int status = 404;
  // The status and body are captured by reference, so the assignments below change the next reply
  // without a new override. The login is exempt and keeps working.
  f.service.setOverride([&](const ServiceRequest& r) -> std::optional<ServiceReply> {
    if (r.path == "/v1/auth") return std::nullopt;
    return ServiceReply{status, {}, body};
  });
  body = std::string(1000, 'e');
  // Error text is cut to the first 300 bytes of the body.
  EXPECT_EQ(f.failure(f.client->sessions()), HappyError::http(404, std::string(300, 'e')));
  // The letter takes two bytes in UTF-8, at positions 300 and 301, so the cut leaves invalid text.
  // The error then carries an empty string, not a damaged one.
  body = std::string(299, 'e') + "é" + "rest";  // byte 300 falls inside é
  EXPECT_EQ(f.failure(f.client->sessions()), HappyError::http(404, ""));
  // A 204 passes the status check, so the failure comes from decoding an empty body as a session
  // list.
  status = 204;
  body = "";
  EXPECT_THROW(f.run(f.client->sessions()), support::DecodeError);
  status = 200;
  body = R"({"sessions":[{"id":"x","seq":1,"createdAt":1,"updatedAt":1}]})";  // no "active"
  EXPECT_THROW(f.run(f.client->sessions()), support::DecodeError);
  body = "{}";
  EXPECT_NO_THROW(f.run(f.client->deleteSession("x")));

  std::vector<HappyTransportFrame> frames;
  // make() does not check the server text; each call reports it. messages() words the error
  // differently from the other two, and the hook stays silent because no request is formed.
  const auto broken = HappyClient::make("https://bad host", f.secret, {}, f.session, f.clock);
  broken->setOnTransportFrame([&](const HappyTransportFrame& frame) -> std::optional<HappyWireReference> {
    frames.push_back(frame);
    return std::nullopt;
  });
  EXPECT_EQ(f.failure(broken->sessions()), HappyError::malformed("invalid server URL"));
  EXPECT_EQ(f.failure(broken->messages("s", std::nullopt, 1)), HappyError::malformed("invalid request URL"));
  EXPECT_EQ(f.failure(broken->authenticate()), HappyError::malformed("invalid server URL"));
  EXPECT_TRUE(frames.empty());
}

TEST(HappyClient, RegistersMachinesAndMovesSealedBlobs) {
  ServiceFixture f;
  f.login();
  f.service.addMachine(Json{{"id", "mac"}, {"active", false}});
  EXPECT_EQ(f.run(f.client->machines()), (std::vector<HappyMachine>{{"mac", false, std::nullopt}}));
  (void)f.run(f.client->registerMachine("m2", Json{{"host", "h"}}, std::nullopt));
  Json body = bodyOf(f.service.requests().back());
  // Just the id and the metadata: an absent daemon state is omitted, not sent as null.
  EXPECT_EQ(body.size(), 2u);
  EXPECT_EQ(support::parseJson(support::toString(opened(body["metadata"], f.secret))), Json({{"host", "h"}}));
  (void)f.run(f.client->registerMachine("m3", Json::object(), Json{{"pid", 4}}));
  EXPECT_TRUE(bodyOf(f.service.requests().back()).contains("daemonState"));

  // A plain upload to the service's own origin carries the token.
  const Bytes blob = pattern(100, 3);
  // The grant decides how the blob travels: its method picks a plain upload or a form, and its ref
  // is what a later download asks for.
  HappyAttachmentUploadGrant grant = f.run(f.client->requestAttachmentUpload("s1", "a.png", 100));
  EXPECT_EQ(bodyOf(f.service.requests().back()), Json({{"filename", "a.png"}, {"size", 100}}));
  EXPECT_EQ(grant.method, "PUT");
  f.run(f.client->uploadEncryptedBlob(grant, blob));
  const ServiceRequest put = f.service.requests().back();
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.headers.find("Content-Type"), "application/octet-stream");
  EXPECT_EQ(put.headers.find("Authorization"), "Bearer " + *f.client->token());
  EXPECT_FALSE(put.headers.find("X-Happy-Client"));
  EXPECT_EQ(f.run(f.client->fetchAttachmentBlob("s1", grant.ref)), blob);
  // Another host on the same port: no token.
  grant.uploadUrl.replace(grant.uploadUrl.find("127.0.0.1"), 9, "localhost");
  f.run(f.client->uploadEncryptedBlob(grant, blob));
  EXPECT_FALSE(f.service.requests().back().headers.find("Authorization"));

  // A form: the fields, then the file part last, bytes exactly so.
  f.service.setUploadGrant("POST", std::map<std::string, std::string>{{"key", "k1"}, {"policy", "p"}});
  const HappyAttachmentUploadGrant form = f.run(f.client->requestAttachmentUpload("s1", "b.png", 3));
  f.run(f.client->uploadEncryptedBlob(form, support::toBytes("abc")));
  const ServiceRequest posted = f.service.requests().back();
  const std::string type(*posted.headers.find("Content-Type"));
  ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=varntolm-"));
  const std::string boundary = type.substr(type.find('=') + 1);
  // The first 9 characters are "varntolm-"; the rest is a UUID.
  EXPECT_TRUE(support::Uuid::parse(boundary.substr(9)));
  // Each part opens with two dashes and the boundary, and the closing line has two more at its
  // end. The blob sits between line breaks that are not part of it, so the service stores exactly
  // "abc".
  EXPECT_EQ(posted.body, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nk1\r\n--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"policy\"\r\n\r\np\r\n--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"blob\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\nabc\r\n--" + boundary + "--\r\n");
  // A form upload goes out without the bearer token.
  EXPECT_FALSE(posted.headers.find("Authorization"));
  EXPECT_EQ(f.service.blobs().at(form.ref), support::toBytes("abc"));

  // Names that would break out of their header are refused before sending.
  for (const std::string name : {"a\r\nX-Injected: 1", "a\"b", "a\nb"}) {
    // Copying the grant leaves the good one intact for the cases that follow.
    HappyAttachmentUploadGrant injected = form;
    injected.formFields = std::map<std::string, std::string>{{name, "v"}};
    EXPECT_EQ(f.failure(f.client->uploadEncryptedBlob(injected, {})), HappyError::malformed("form field name"));
  }
  HappyAttachmentUploadGrant lowercase = form;
  // The method word is matched with its case, so "post" does not select a form and the blob is
  // sent as a plain PUT.
  lowercase.method = "post";
  f.run(f.client->uploadEncryptedBlob(lowercase, support::toBytes("x")));
  EXPECT_EQ(f.service.requests().back().method, "PUT");

  HappyAttachmentUploadGrant bad = form;
  bad.uploadUrl = "not a url";
  EXPECT_EQ(f.failure(f.client->uploadEncryptedBlob(bad, {})), HappyError::malformed("uploadUrl"));
  f.service.setOverride([](const ServiceRequest& r) -> std::optional<ServiceReply> {
    // The first step of a download succeeds here but names an unusable address, so the error must
    // come from checking the returned link.
    if (r.path.ends_with("request-download")) return ServiceReply{200, {}, R"({"downloadUrl":"::"})"};
    if (r.path.starts_with("/storage/")) return ServiceReply{403, {}, std::string(1000, 'd')};
    return std::nullopt;
  });
  EXPECT_EQ(f.failure(f.client->fetchAttachmentBlob("s1", grant.ref)), HappyError::malformed("downloadUrl"));
  // Storage failures are reported like those of the service's own calls, with the status and the
  // first 300 bytes of the body.
  EXPECT_EQ(f.failure(f.client->uploadEncryptedBlob(form, {})), HappyError::http(403, std::string(300, 'd')));
}

TEST(HappyServiceAnswers, Corpus) {
  // Runs the stored inputs through the same check that the fuzz code uses, so they are covered by
  // an ordinary test run.
  support::testing::replayCorpus("bridges/happy/client/tests/corpus/answer", fuzzing::checkServiceAnswer, 8);
}

}  // namespace happy_client_test
}  // namespace varn::happy
