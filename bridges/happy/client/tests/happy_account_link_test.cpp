/*
 * Drives the account-link, terminal-auth and approver clients against a scripted test service and
 * checks the exact requests sent, the states returned and the errors raised. A shared fixture owns
 * both requesting clients; start() yields the key pair that poll() later needs to open the sealed
 * answer, so a test starts first, then scripts the service, then polls. Expected keys, base64 and
 * boxes are computed here directly with libsodium, so they do not depend on the code under test.
 * An override set on the service stays in force for later requests and hides an authorization
 * stored earlier, which makes the order of steps inside a test matter.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <stdexcept>

#include "bridges/happy/client/happy_account_link.h"
#include "bridges/happy/client/tests/happy_client_test_support.h"
#include "support/base64.h"
#include "support/json_codec.h"
#include "support/json_fwd.h"
#include "support/json_library.h"

namespace varn::happy {

// googletest finds this by argument-dependent lookup, so it sits beside the error type and not in
// the nested test namespace. Without it a failed comparison would not print the error's text.
inline void PrintTo(const HappyAccountLinkApproverError& error, std::ostream* out) { *out << error.what(); }

namespace happy_account_link_test {

using namespace happy_client_test_support;
using support::Bytes;
using support::Json;
using Reply = testing::ServiceReply;
using Request = testing::ServiceRequest;

// Standard base64 with padding, by libsodium.
std::string sodiumBase64(const Bytes& bytes, int variant = sodium_base64_VARIANT_ORIGINAL) {
  // The length libsodium reports includes the terminator it writes: 45 for 32 bytes in the padded
  // variant, of which 44 characters remain after the cut.
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// `plaintext` sealed to `publicKey` as the Happy clients bundle it, by
// libsodium: ephemeral public key, nonce, box from the ephemeral key.
std::string sealedTo(const Bytes& plaintext, const Bytes& publicKey) {
  // A 32-byte secret ends up as 32 + 24 + (32 + 16) = 104 bytes: key, nonce, then the box with its
  // 16-byte authentication tag.
  Bytes ephemeralPublic(32), ephemeralSecret(32), nonce(24);
  crypto_box_keypair(ephemeralPublic.data(), ephemeralSecret.data());
  randombytes_buf(nonce.data(), nonce.size());
  Bytes box(plaintext.size() + crypto_box_MACBYTES);
  // The box is made with the ephemeral secret key, so the receiver needs the ephemeral public key
  // from the front of the bundle to open it.
  if (crypto_box_easy(box.data(), plaintext.data(), plaintext.size(), nonce.data(), publicKey.data(),
                      ephemeralSecret.data()) != 0) {
    throw std::runtime_error("crypto_box_easy");
  }
  Bytes bundle = ephemeralPublic;
  bundle.insert(bundle.end(), nonce.begin(), nonce.end());
  bundle.insert(bundle.end(), box.begin(), box.end());
  return sodiumBase64(bundle);
}

struct LinkFixture : ServiceFixture {
  // The base class is built first, so its service, ioc and configuration() are ready for these
  // initialisers.
  HappyAccountLinkClient link{service.origin() + "/some/path", ioc.get_executor(), configuration()};
  HappyTerminalAuthClient terminal{service.origin(), ioc.get_executor(), configuration()};

  // The prefix also matches the plain login path "/v1/auth", so a test that logs in has to compare
  // counts before and after instead of relying on the total.
  std::size_t linkRequestsSent() const {
    std::size_t count = 0;
    for (const Request& r : service.requests()) count += r.path.starts_with("/v1/auth") ? 1 : 0;
    return count;
  }
  template <class T>
  HappyError failureOf(support::Task<T> task) {
    return failure(std::move(task));
  }
  // Answers every link request with this reply.
  void answer(Reply reply) {
    // The reply is captured by copy because the override outlives this call. It matches both
    // "/v1/auth/account/request" and "/v1/auth/request", but not the approver's path, which ends
    // in "response".
    service.setOverride([reply](const Request& r) -> std::optional<Reply> {
      if (r.path.starts_with("/v1/auth/") && r.path.ends_with("request")) return reply;
      return std::nullopt;
    });
  }
  // The service files the authorization under the padded standard base64 of the public key, the
  // same text that start() posts. Sealing here, with no length check, lets tests hand over secrets
  // of a wrong size.
  void authorize(const HappyAccountLinkRequest& request, const Bytes& secret, std::string token = "tok") {
    service.authorizeLink(sodiumBase64(request.publicKey), sealedTo(secret, request.publicKey), std::move(token));
  }
};

TEST(HappyAccountLink, RegistersAKeyShownAsAQrPayload) {
  LinkFixture f;
  const HappyAccountLinkRequest request = f.run(f.link.start());
  // These must stop the test on failure, since the scalar multiplication below reads 32 bytes from
  // the private key whatever its size.
  ASSERT_EQ(request.publicKey.size(), 32u);
  ASSERT_EQ(request.privateKey.size(), 32u);
  // Deriving the public key again from the private one proves that the two belong together; a
  // mismatched pair would still have the right sizes.
  Bytes derived(32);
  crypto_scalarmult_base(derived.data(), request.privateKey.data());
  EXPECT_EQ(derived, request.publicKey);
  EXPECT_EQ(request.qrPayload,
            "happy:///account?" + sodiumBase64(request.publicKey, sodium_base64_VARIANT_URLSAFE_NO_PADDING));
  // The prefix is 17 characters, and 32 bytes without padding take 43.
  EXPECT_EQ(request.qrPayload.size(), 17u + 43u);
  EXPECT_EQ(request.qrPayload.find_first_of("+/=", 9), std::string::npos);

  const Request sent = f.service.requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/auth/account/request");  // the server's own path is dropped
  EXPECT_EQ(sent.body, R"({"publicKey":")" + sodiumBase64(request.publicKey) + R"("})");
  EXPECT_EQ(sodiumBase64(request.publicKey).size(), 44u);
  EXPECT_EQ(sent.headers.find("Content-Type"), "application/json");
  EXPECT_EQ(sent.headers.find("X-Happy-Client"), "varn-tolm/0.1.0");
  EXPECT_FALSE(sent.headers.find("Authorization"));
  EXPECT_EQ(f.service.linkRequests(), std::vector<std::string>{sodiumBase64(request.publicKey)});

  // The record round-trips through its JSON form.
  EXPECT_EQ(support::decodeJsonText<HappyAccountLinkRequest>(support::encodeJsonText(request)), request);
}

TEST(HappyAccountLink, PollsUntilTheSealedSecretArrives) {
  LinkFixture f;
  const HappyAccountLinkRequest request = f.run(f.link.start());
  EXPECT_EQ(f.run(f.link.poll(request)), HappyAccountLinkState{link_state::Requested{}});
  const Bytes secret = pattern(32, 11);
  f.authorize(request, secret, "bearer-1");
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(f.run(f.link.poll(request)), (HappyAccountLinkState{link_state::Authorized{secret, "bearer-1"}}));
  // Polling again asks again.
  const std::size_t before = f.linkRequestsSent();
  (void)f.run(f.link.poll(request));
  EXPECT_EQ(f.linkRequestsSent(), before + 1);

  // A short private key matters only once authorized.
  HappyAccountLinkRequest shortKey = request;
  // The service still holds the authorization from above, so this poll gets as far as opening the
  // box and fails on the 31-byte key.
  shortKey.privateKey.resize(31);
  EXPECT_EQ(f.failureOf(f.link.poll(shortKey)), HappyError::malformed("invalid account-link private key"));
  // With the authorization hidden by this override, the same short key does no harm: "pending" is
  // reported as Requested and nothing has to be opened.
  f.answer(Reply{200, {}, R"({"state":"pending"})"});
  EXPECT_EQ(f.run(f.link.poll(shortKey)), HappyAccountLinkState{link_state::Requested{}});

  const std::string sealed = sealedTo(secret, request.publicKey);
  // The sealed secret is valid here, so the empty token alone causes the failure.
  f.answer(Reply{200, {}, support::writeJson(Json{{"state", "authorized"}, {"token", ""}, {"response", sealed}})});
  EXPECT_EQ(f.failureOf(f.link.poll(request)), HappyError::malformed("invalid account-link response"));
  f.answer(Reply{200, {}, R"({"state":"authorized","token":"t"})"});
  EXPECT_EQ(f.failureOf(f.link.poll(request)), HappyError::malformed("invalid account-link response"));
  f.answer(Reply{200, {}, R"({"state":"authorized","token":"t","response":"not base64!"})"});
  EXPECT_EQ(f.failureOf(f.link.poll(request)), HappyError::malformed("invalid account-link response"));
  // This box opens correctly but holds 33 bytes, so the length is judged after decryption and gets
  // its own message.
  f.answer(Reply{200, {}, support::writeJson(Json{{"state", "authorized"}, {"token", "t"},
                                                  {"response", sealedTo(pattern(33, 1), request.publicKey)}})});
  EXPECT_EQ(f.failureOf(f.link.poll(request)), HappyError::malformed("invalid account secret"));
  // A box that does not open: the crypto library's error.
  f.answer(Reply{200, {}, support::writeJson(Json{{"state", "authorized"}, {"token", "t"},
                                                  {"response", sealedTo(secret, pattern(32, 5))}})});
  EXPECT_THROW(f.run(f.link.poll(request)), support::Error);

  // State words: exactly the three.
  for (const std::string state : {"expired", "Pending", ""}) {
    f.answer(Reply{200, {}, support::writeJson(Json{{"state", state}})});
    EXPECT_EQ(f.failureOf(f.link.poll(request)), HappyError::malformed("invalid account-link response")) << state;
  }
  // The override from the loop's last round still answers, which shows that start() is as strict
  // about the state word as poll().
  EXPECT_EQ(f.failureOf(f.link.start()), HappyError::malformed("invalid account-link response"));
  f.answer(Reply{200, {}, "[]"});
  EXPECT_EQ(f.failureOf(f.link.poll(request)), HappyError::malformed("invalid account-link response"));
}

TEST(HappyAccountLink, ChecksTheOriginTheStatusAndTheAnswerSize) {
  LinkFixture f;
  const std::string origin = f.service.origin();
  const std::string plain = "http" + origin.substr(5);
  const std::string userName = "https://user@" + origin.substr(8);
  // Plain HTTP, a query, a user name, a fragment and text that is no URL are refused. A path is
  // accepted, as the fixture's own link client has one.
  for (const std::string& server : {plain, origin + "/?x=1", userName, origin + "/#f", std::string("not a url")}) {
    HappyAccountLinkClient bad{server, f.ioc.get_executor(), f.configuration()};
    // Construction succeeds with a bad server; the error appears when start() runs.
    EXPECT_EQ(f.failureOf(bad.start()), HappyError::malformed("invalid account-link origin")) << server;
  }
  EXPECT_EQ(f.linkRequestsSent(), 0u);

  // A redirect is not followed.
  f.answer(Reply{302, {{"Location", origin + "/elsewhere"}}, R"({"state":"requested"})"});
  EXPECT_EQ(f.failureOf(f.link.start()), HappyError::http(302, ""));
  f.answer(Reply{500, {}, "oops"});
  EXPECT_EQ(f.failureOf(f.link.start()), HappyError::http(500, ""));

  // 65,536 bytes are read; one more is not.
  const std::string core = R"({"state":"requested"})";
  // Trailing spaces are legal JSON whitespace, so both answers parse and differ in size alone: 21
  // characters of JSON plus 65,515 spaces make 65,536.
  f.answer(Reply{200, {}, core + std::string(HappyLinkRequester::kMaxAnswerBytes - core.size(), ' ')});
  EXPECT_NO_THROW(f.run(f.link.start()));
  f.answer(Reply{200, {}, core + std::string(HappyLinkRequester::kMaxAnswerBytes + 1 - core.size(), ' ')});
  EXPECT_EQ(f.failureOf(f.link.start()), HappyError::malformed("invalid account-link response"));
}

TEST(HappyTerminalAuth, UsesItsOwnPayloadAndPathAndRefusesDataKeySecrets) {
  LinkFixture f;
  const HappyTerminalAuthRequest request = f.run(f.terminal.start());
  EXPECT_EQ(request.qrPayload,
            "happy://terminal?" + sodiumBase64(request.publicKey, sodium_base64_VARIANT_URLSAFE_NO_PADDING));
  const Request sent = f.service.requests().back();
  EXPECT_EQ(sent.target, "/v1/auth/request");
  EXPECT_EQ(sent.body, R"({"publicKey":")" + sodiumBase64(request.publicKey) + R"("})");
  EXPECT_EQ(sent.headers.find("X-Happy-Client"), "varn-tolm/0.1.0");

  const std::string dataKey = "data-key credential generation not supported by varn bridge";
  // The first byte is looked at before the length: a leading zero gives the data-key message for
  // 33 and for 32 bytes, while 33 bytes without it are just an invalid secret. Each authorize()
  // call replaces the previous answer for the same key.
  Bytes zeroFirst33 = pattern(33, 1);
  zeroFirst33[0] = 0;
  f.authorize(request, zeroFirst33);
  EXPECT_EQ(f.failureOf(f.terminal.poll(request)), HappyError::malformed(dataKey));
  f.authorize(request, pattern(33, 1));
  EXPECT_EQ(f.failureOf(f.terminal.poll(request)), HappyError::malformed("invalid account secret"));
  Bytes zeroFirst32 = pattern(32, 1);
  zeroFirst32[0] = 0;
  f.authorize(request, zeroFirst32);
  EXPECT_EQ(f.failureOf(f.terminal.poll(request)), HappyError::malformed(dataKey));
  f.authorize(request, pattern(32, 1), "t2");
  EXPECT_EQ(f.run(f.terminal.poll(request)), (HappyTerminalAuthState{link_state::Authorized{pattern(32, 1), "t2"}}));

  HappyTerminalAuthClient plain{"http" + f.service.origin().substr(5), f.ioc.get_executor(), f.configuration()};
  EXPECT_EQ(f.failureOf(plain.start()), HappyError::malformed("invalid account-link origin"));
}

TEST(HappyAccountLinkApprover, SealsTheSecretToTheRequestersKey) {
  LinkFixture f;
  // The login has to come first, because the token is dereferenced below and sent as the bearer
  // token.
  f.login();
  HappyAccountLinkApprover approver{f.service.origin(), f.ioc.get_executor(), f.configuration()};
  Bytes publicKey(32), secretKey(32);
  crypto_box_keypair(publicKey.data(), secretKey.data());
  const std::string token = *f.client->token();

  const std::size_t before = f.service.requests().size();
  // Caught by hand because the fixture's failure helper returns a HappyError, while the approver
  // throws a type of its own.
  try {
    f.run(approver.approve(pattern(16, 1), token, publicKey));
    ADD_FAILURE();
  } catch (const HappyAccountLinkApproverError& error) {
    EXPECT_EQ(error, HappyAccountLinkApproverError(HappyAccountLinkApproverErrorCode::noSecret));
  }
  // A 16-byte secret is refused before anything goes out.
  EXPECT_EQ(f.service.requests().size(), before);

  const Bytes secret = pattern(32, 21);
  f.run(approver.approve(secret, token, publicKey));
  const Request sent = f.service.requests().back();
  EXPECT_EQ(sent.target, "/v1/auth/account/response");
  EXPECT_EQ(sent.headers.find("Authorization"), "Bearer " + token);
  EXPECT_EQ(sent.headers.find("User-Agent"), "varn-tolm/0.1.0");
  EXPECT_EQ(sent.headers.find("Content-Type"), "application/json");
  const Json body = support::parseJson(sent.body);
  ASSERT_EQ(body.size(), 2u);
  EXPECT_TRUE(sent.body.starts_with(R"({"publicKey":")" + sodiumBase64(publicKey) + R"(","response":")"));
  const std::optional<Bytes> sealed = support::base64Decode(body["response"].get<std::string>());
  ASSERT_TRUE(sealed);
  Bytes opened(32);
  // 72 is the 24-byte nonce plus the box, 16 + 32. The box therefore starts at 32 + 24 = 56, and
  // checking the size first guarantees that the opened text fits its 32-byte buffer.
  ASSERT_EQ(sealed->size(), 32u + 72u);
  ASSERT_EQ(crypto_box_open_easy(opened.data(), sealed->data() + 56, sealed->size() - 56, sealed->data() + 32,
                                 sealed->data(), secretKey.data()),
            0);
  EXPECT_EQ(opened, secret);

  // Returns the approver's error for comparison. An approval that succeeds throws instead, since
  // there is no error to return, and an exception of another type passes through and fails the
  // test.
  const auto refusal = [&](HappyAccountLinkApprover& a) {
    try {
      f.run(a.approve(secret, token, publicKey));
    } catch (const HappyAccountLinkApproverError& error) {
      return error;
    }
    throw std::logic_error("approved");
  };
  using Code = HappyAccountLinkApproverErrorCode;
  f.service.setOverride([](const Request&) -> std::optional<Reply> { return Reply{200, {}, "[]"}; });
  EXPECT_EQ(refusal(approver), HappyAccountLinkApproverError(Code::badResponse));
  f.service.setOverride([](const Request&) -> std::optional<Reply> { return Reply{401, {}, "{}"}; });
  EXPECT_EQ(refusal(approver), HappyAccountLinkApproverError(Code::http, 401));
  // Two characters of JSON plus the limit less one make one byte more than is accepted, though the
  // text itself is valid JSON.
  f.service.setOverride([](const Request&) -> std::optional<Reply> {
    return Reply{200, {}, "{}" + std::string(HappyLinkRequester::kMaxAnswerBytes - 1, ' ')};
  });
  EXPECT_EQ(refusal(approver), HappyAccountLinkApproverError(Code::badResponse));
  HappyAccountLinkApprover plain{"http" + f.service.origin().substr(5), f.ioc.get_executor(), f.configuration()};
  EXPECT_EQ(refusal(plain), HappyAccountLinkApproverError(Code::badResponse));
  EXPECT_THROW(f.run(approver.approve(secret, token, pattern(31, 1))), support::Error);
}

TEST(HappyActiveSessionCheck, NormalisesHomeAndTrailingSlashes) {
  using HappyActiveSessionCheck::normalized;
  EXPECT_EQ(normalized("~", "/Users/a"), "/Users/a");
  // The home directory replaces "~" when it stands alone or comes before a slash; "~x" stays as it
  // is.
  EXPECT_EQ(normalized("~/src/", "/Users/a"), "/Users/a/src");
  // A path made of slashes alone keeps one, so the root does not turn into an empty string.
  EXPECT_EQ(normalized("///", "/Users/a"), "/");
  EXPECT_EQ(normalized("~x", "/Users/a"), "~x");
  EXPECT_EQ(normalized("", "/Users/a"), "");
  // Slashes are trimmed at the end only; the doubled one in the middle stays.
  EXPECT_EQ(normalized("/a//b//", "/h"), "/a//b");
}

}  // namespace happy_account_link_test
}  // namespace varn::happy
