/*
 * Exercises the token file loader, the Unix socket connection and the HTTP bridge built on it. A
 * fixture supplies the event loop, a temporary socket path and a clock that tests advance by hand.
 * Most socket tests start a raw server whose handler returns the exact bytes to send and whether
 * to stay open afterwards; the last one uses the fixture's scripted daemon instead. Tasks are
 * driven to their end with f.run, and f.until waits for effects that show up on the server's side.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include "bridges/happy/agent-socket/agent_credential.h"
#include "bridges/happy/agent-socket/agent_socket_connection.h"
#include "bridges/happy/agent-socket/tests/agent_socket_test_support.h"
#include "crypto/key_agreement.h"

namespace varn::happy {
namespace agent_socket_bridge_test {

using namespace agent_socket_test_support;
using support::Task;

// Each header in the argument must bring its own line ending, because only the blank line after
// them is added here. No length is added either, so with empty headers the body runs until the
// connection closes.
std::string response(std::string_view status, std::string_view headers, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(headers) + "\r\n" + std::string(body);
}

// Returns the bridge error the task ended with. A task that succeeds raises logic_error, and other
// exception types pass straight through, so neither can be mistaken for the expected failure.
template <class T>
AgentBridgeError bridgeError(DaemonFixture& f, Task<T> task) {
  try {
    f.run(std::move(task));
  } catch (const AgentBridgeError& error) {
    return error;
  }
  throw std::logic_error("no bridge error");
}

// The mode is set after writing because a newly created file gets its bits from the umask and an
// existing one keeps its old bits. The temporary stream is closed at the end of its statement, so
// the text is on file before the mode changes.
void writeFile(const std::string& path, std::string_view text, mode_t mode) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

// Surrounding whitespace is trimmed from the token. The mode has to be 0600: even the stricter
// 0400 is refused. A file of whitespace alone is empty, and bytes that are not UTF-8 are
// unreadable.
TEST(AgentCredential, ReadsOnlyAnOwnerOnlyTokenFile) {
  TempDir dir;
  const std::string path = dir.path + "/token";
  writeFile(path, "  secret-token\n", 0600);
  EXPECT_EQ(AgentCredential::load(path).token, "secret-token");

  const struct {
    std::string_view text;
    mode_t mode;
    AgentCredentialLoadError kind;
    // Holds the offending bits for permission errors and 0 for the other kinds.
    std::uint16_t bits;
  } refused[] = {
      {"secret", 0644, AgentCredentialLoadError::insecurePermissions, 0644},
      {"secret", 0400, AgentCredentialLoadError::insecurePermissions, 0400},
      {" \n\t", 0600, AgentCredentialLoadError::empty, 0},
      {"\xff\xfe", 0600, AgentCredentialLoadError::unreadable, 0},
  };
  for (const auto& c : refused) {
    writeFile(path, c.text, c.mode);
    try {
      (void)AgentCredential::load(path);
      ADD_FAILURE() << c.text;
    } catch (const AgentCredentialError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      EXPECT_EQ(error.permissionBits(), c.bits);
      // The error message must not carry the file's contents, since messages tend to end up in
      // logs.
      EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos);
    }
  }
  try {
    (void)AgentCredential::load(dir.path + "/missing");
    ADD_FAILURE();
  } catch (const AgentCredentialError& error) {
    EXPECT_EQ(error.kind(), AgentCredentialLoadError::unreadable);
  }
  // A link is judged by its own bits and never followed.
  writeFile(path, "secret", 0600);
  // On Linux a symbolic link has mode 0777 of its own, so it fails the permission check although
  // its target is 0600 and would load.
  ASSERT_EQ(::symlink(path.c_str(), (dir.path + "/link").c_str()), 0);
  try {
    (void)AgentCredential::load(dir.path + "/link");
    ADD_FAILURE();
  } catch (const AgentCredentialError& error) {
    EXPECT_EQ(error.kind(), AgentCredentialLoadError::insecurePermissions);
  }
}

// Covers both sides of the length limit. One byte past it is reported as malformed, whereas a path
// of legal length with no socket behind it is unreachable with errno 2, ENOENT.
TEST(AgentSocketConnection, RefusesPathsPastTheSocketAddressAndReportsConnectErrors) {
  DaemonFixture f;
  // 107 path bytes and a terminating zero fill Linux's sun_path exactly.
  std::string exact = f.dir.path + "/";
  // Pads the file name so that the whole path, directory included, is exactly as long as the limit
  // allows, whatever the temporary directory is called.
  exact += std::string(AgentSocketConnection::kMaxSocketPathBytes - exact.size(), 's');
  ASSERT_EQ(exact.size(), 107u);
  RawUnixServer server(f.ioc, exact, [](const std::string&) { return RawReply{{"HTTP/1.1 200 OK\r\n\r\n{}"}}; });
  const auto connection = f.run(AgentSocketConnection::connect(f.ioc.get_executor(), exact, f.clock));
  connection->close();
  EXPECT_EQ(bridgeError(f, AgentSocketConnection::connect(f.ioc.get_executor(), exact + "s", f.clock)),
            AgentBridgeError::malformed("socket path too long"));
  EXPECT_EQ(bridgeError(f, AgentSocketConnection::connect(f.ioc.get_executor(), f.dir.path + "/none", f.clock)),
            AgentBridgeError::unreachable("connect errno 2"));
}

// Writing to a daemon that has gone fails with EPIPE and never raises SIGPIPE.
TEST(AgentSocketConnection, WritingToAClosedDaemonFailsWithoutASignal) {
  DaemonFixture f;
  RawUnixServer server(f.ioc, f.socketPath, [](const std::string&) { return RawReply{}; });
  struct sigaction previous {};
  struct sigaction fallback {};
  // If the process already ignored SIGPIPE, the write would return EPIPE without any protection in
  // the connection, and the test would prove nothing. The default action makes a raised signal
  // impossible to miss.
  fallback.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &fallback, &previous);  // a SIGPIPE would end the test program
  const auto connection = f.run(AgentSocketConnection::connect(f.ioc.get_executor(), f.socketPath, f.clock));
  f.run(connection->send(support::toBytes("GET / HTTP/1.1\r\n\r\n")));
  // Waiting for the recorded request makes sure the first write was consumed, so that the next
  // write is the one that meets the closed peer.
  f.until([&] { return server.requests().size() == 1; });  // read, then closed unanswered
  const AgentBridgeError error = bridgeError(f, connection->send(support::toBytes("more")));
  // Errno 32 is EPIPE on Linux.
  EXPECT_EQ(error, AgentBridgeError::unreachable("write errno 32"));
  ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(AgentSocketConnection, DeliversChunksInOrderAndEndsWhenTheDaemonCloses) {
  DaemonFixture f;
  RawUnixServer server(f.ioc, f.socketPath, [](const std::string&) {
    return RawReply{{std::string(10, 'a'), std::string(20, 'b')}};
  });
  const auto connection = f.run(AgentSocketConnection::connect(f.ioc.get_executor(), f.socketPath, f.clock));
  // No byte has arrived yet, so the idle time is counted from the moment of connecting.
  f.clock->advance(std::chrono::seconds(3));
  EXPECT_DOUBLE_EQ(connection->secondsSinceLastByte(), 3.0);
  f.run(connection->send(support::toBytes("GET / HTTP/1.1\r\n\r\n")));
  // next() yields nothing once the daemon has closed. The pieces are joined before comparing
  // because a stream socket may merge or split what was written.
  std::string received;
  while (auto chunk = f.run(connection->next())) received += support::toString(*chunk);
  EXPECT_EQ(received, std::string(10, 'a') + std::string(20, 'b'));
  // The clock has not moved since the bytes came in, so their arrival reset the idle time from 3
  // seconds to 0.
  EXPECT_DOUBLE_EQ(connection->secondsSinceLastByte(), 0.0);
  EXPECT_TRUE(connection->isClosed());
  connection->close();  // a second close does nothing
}

// The optional length decides the body headers: without it neither Content-Type nor Content-Length
// is written, while a length of 0 still writes Content-Length: 0. One-shot requests ask for the
// connection to be closed; the stream request does not.
TEST(AgentSocketBridge, WritesExactRequestHeadsAndBodies) {
  EXPECT_EQ(AgentSocketBridge::requestHead("GET", "/v0/config", "tok", std::nullopt),
            "GET /v0/config HTTP/1.1\r\nHost: happy-agent\r\nAuthorization: Bearer tok\r\nAccept: application/json\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(AgentSocketBridge::requestHead("POST", "/v0/agents/a/abort", "tok", 2),
            "POST /v0/agents/a/abort HTTP/1.1\r\nHost: happy-agent\r\nAuthorization: Bearer tok\r\n"
            "Accept: application/json\r\nCache-Control: no-store\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 2\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(AgentSocketBridge::requestHead("POST", "/x", "tok", 0).find("Content-Length: 0\r\n") != std::string::npos,
            true);
  EXPECT_EQ(AgentSocketBridge::streamHead("/v0/events/stream", "tok"),
            "GET /v0/events/stream HTTP/1.1\r\nHost: happy-agent\r\nAuthorization: Bearer tok\r\n"
            "Accept: text/event-stream\r\nCache-Control: no-store\r\n\r\n");
  EXPECT_EQ(AgentSocketBridge::streamPath(std::nullopt), "/v0/events/stream");
  // In the query value, "/" and "?" may stay as they are, but "&", "=" and "+" must be escaped or
  // they would change how the query is read.
  EXPECT_EQ(AgentSocketBridge::streamPath("a b&c=d/e?f+g"), "/v0/events/stream?after=a%20b%26c%3Dd/e?f%2Bg");
  // A path segment also escapes "/", "?" and line breaks, so an id cannot add a path level, start
  // a query or end the request line.
  EXPECT_EQ(AgentSocketBridge::pathSegment("a b/c?\r\n%~"), "a%20b%2Fc%3F%0D%0A%25~");

  // With only modelId given, the sent mode still has four keys, the others being null. The encoder
  // sorts keys and writes "/" as "\/", which makes bodies comparable as plain text.
  AgentMode mode{AgentJSON::object({{"modelId", AgentJSON::string("m/1")}})};
  EXPECT_EQ(AgentSocketBridge::encodeBody(AgentSocketBridge::sendBody("Msg 1", "hi", mode)),
            R"({"id":")" + AgentSocketBridge::wireMessageID("Msg 1") +
                R"(","mode":{"effort":null,"modelId":"m\/1","permissionMode":null,"serviceTier":null},"text":"hi"})");
  // An empty title is left out of the body, not sent as an empty string.
  EXPECT_EQ(AgentSocketBridge::encodeBody(AgentSocketBridge::createBody("w", "")), R"({"workspaceId":"w"})");
  EXPECT_EQ(AgentSocketBridge::encodeBody(AgentSocketBridge::createBody("w", "T")), R"({"title":"T","workspaceId":"w"})");
  EXPECT_EQ(AgentSocketBridge::encodeBody(AgentSocketBridge::answerBody({{"q1", {"yes"}}}, "m1")),
            R"({"answers":{"q1":["yes"]},"mutationId":"m1"})");
  // A mode that is not an object passes through unchanged.
  EXPECT_EQ(AgentSocketBridge::normalizedModePayload(AgentJSON::string("x")), AgentJSON::string("x"));
}

// The base-36 digits of SHA-256, computed here from the digest by long division.
std::string expectedWireID(std::string_view id) {
  support::Bytes digest = crypto::sha256(support::asBytes(id));
  std::string digits;
  // Each pass divides the whole digest, read as one big-endian number, by 36 and leaves the
  // quotient in place; the final remainder is the next digit, lowest first. Stopping after 23
  // digits drops the higher ones, and the leading "c" makes 24 characters.
  for (int i = 0; i < 23; ++i) {
    unsigned carry = 0;
    for (auto& byte : digest) {
      // The carry is at most 35, so the value is at most 35 * 256 + 255 = 9215, and 9215 / 36 =
      // 255 still fits in the byte.
      const unsigned value = carry * 256 + byte;
      byte = static_cast<std::uint8_t>(value / 36);
      carry = value % 36;
    }
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[carry]);
  }
  return "c" + digits;
}

// An id is kept if it starts with a lowercase letter and goes on with letters or digits, non-ASCII
// ones included. Capitals, a leading digit, punctuation, spaces and the empty id lead to hashing.
TEST(AgentSocketBridge, DerivesWireMessageIDsOnlyForUnshapedIDs) {
  // A literal result ties the scheme down independently of the helper above.
  EXPECT_EQ(AgentSocketBridge::wireMessageID("ABC"), "cvuq64envr59nd1lcx36fm2g");
  for (const std::string_view kept : {"abc", "msg2", "é1", "x٣"}) {
    EXPECT_EQ(AgentSocketBridge::wireMessageID(kept), kept);
  }
  for (const std::string_view hashed : {"Abc", "1abc", "ab-c", "", "ab c"}) {
    const std::string id = AgentSocketBridge::wireMessageID(hashed);
    EXPECT_EQ(id, expectedWireID(hashed)) << hashed;
    // A derived id starts with "c" and continues in lowercase base 36, so it already has the
    // accepted shape and is not hashed again.
    EXPECT_EQ(AgentSocketBridge::wireMessageID(id), id);  // idempotent
  }
}

// In the chunked answer the size "d" is hexadecimal for 13, the length of {"config":{}}, and the
// pieces break both inside a header name and between a size and its line ending, so the reader
// must carry partial input over.
TEST(AgentSocketBridge, ReadsAnswersOfEveryFramingAndRefusesBrokenOnes) {
  DaemonFixture f;
  std::vector<std::string> answer;
  bool keepOpen = false;
  // Both variables are captured by reference, so the one server gives whatever reply was set last.
  RawUnixServer server(f.ioc, f.socketPath, [&](const std::string&) { return RawReply{answer, keepOpen}; });
  auto bridge = f.bridge();
  // Sets the reply before the request is made. With open set, the daemon does not close the
  // connection, so the answer can be finished only by its own framing.
  const auto config = [&](std::vector<std::string> chunks, bool open = false) {
    answer = std::move(chunks);
    keepOpen = open;
    return bridge->config();
  };

  // A length-delimited answer complete before the close is returned at once.
  EXPECT_TRUE(f.run(config({response("200 OK", "Content-Length: 2\r\n", "{}")}, true)).models.empty());
  // Chunked, split anywhere.
  EXPECT_EQ(f.run(config({"HTTP/1.1 200 OK\r\nTransfer-Enc", "oding: chunked\r\n\r\nd", "\r\n{\"config\":{}}\r\n0\r\n\r\n"}))
                .models.size(),
            0u);
  // Until the close.
  EXPECT_TRUE(f.run(config({response("200 OK", "", R"({"defaults":{"a":"b"}})")})).defaults.has_value());

  // Statuses 200 to 299 are successes, with 199 and 300 as the failing neighbours. Error bodies
  // are cut to 300 characters, as the 400-character one shows, and an invalid byte becomes U+FFFD.
  // A body shorter than its Content-Length, or chunks without the final zero chunk, count as
  // truncated, while a size such as "zz" or "-2" is malformed.
  const struct {
    std::vector<std::string> chunks;
    AgentBridgeError error;
  } failures[] = {
      {{}, AgentBridgeError::malformed("no response head")},
      {{"HTTP/1.1 200 OK\r\n"}, AgentBridgeError::malformed("no response head")},
      {{response("200 OK", "Content-Length: 10\r\n", "{}{}")}, AgentBridgeError::malformed("truncated response body")},
      {{response("200 OK", "Transfer-Encoding: chunked\r\n", "2\r\n{}\r\n")},
       AgentBridgeError::malformed("truncated response body")},
      {{response("200 OK", "Transfer-Encoding: chunked\r\n", "2\r\n{}\r\nzz\r\n")},
       AgentBridgeError::malformed("malformed chunked body")},
      {{response("200 OK", "Transfer-Encoding: chunked\r\n", "-2\r\n{}\r\n0\r\n\r\n")},
       AgentBridgeError::malformed("malformed chunked body")},
      {{response("200 OK", "", "[]")}, AgentBridgeError::malformed("config payload is not an object")},
      {{response("299 Fine", "", "{}")}, AgentBridgeError::malformed("no error")},
      {{response("300 Moved", "", "moved")}, AgentBridgeError::http(300, "moved")},
      {{response("401 Nope", "", "{\"error\":\"unauthorized\"}")}, AgentBridgeError::http(401, R"({"error":"unauthorized"})")},
      {{response("500 Error", "", std::string(400, 'x'))}, AgentBridgeError::http(500, std::string(300, 'x'))},
      {{response("199 Early", "", "\xff")}, AgentBridgeError::http(199, "\xEF\xBF\xBD")},
      // A body of 32 MiB is read whole; one byte more ends the exchange.
      {{response("200 OK", "", "{}" + std::string(AgentSocketBridge::kMaxResponseBodyBytes - 2, ' '))},
       AgentBridgeError::malformed("no error")},
      {{response("200 OK", "", "{}" + std::string(AgentSocketBridge::kMaxResponseBodyBytes - 1, ' '))},
       AgentBridgeError::malformed("response body too large")},
  };
  for (const auto& c : failures) {
    // The label is cut to 60 characters because two of the replies are around 32 MiB long.
    SCOPED_TRACE(c.chunks.empty() ? "<nothing>" : c.chunks.front().substr(0, 60));
    // The text "no error" is a marker in this table for replies that must succeed, not an error
    // the bridge is expected to report.
    if (c.error.text() == "no error") {
      EXPECT_NO_THROW(f.run(config(c.chunks)));
      continue;
    }
    EXPECT_EQ(bridgeError(f, config(c.chunks)), c.error);
  }
}

TEST(AgentSocketBridge, AsksTheTokenAfreshAndSendsNothingWhenItFails) {
  DaemonFixture f;
  RawUnixServer server(f.ioc, f.socketPath, [](const std::string&) {
    return RawReply{{response("200 OK", "", R"({"ok":true})")}};
  });
  int asked = 0;
  auto bridge = AgentSocketBridge::make(
      f.ioc.get_executor(), f.socketPath,
      [&]() -> std::string {
        // The second of the three calls fails. Its exception must reach the caller unchanged, and
        // the next request must ask again instead of reusing t1.
        if (++asked == 2) throw std::runtime_error("token unreadable");
        return "t" + std::to_string(asked);
      },
      AgentSocketBridge::ReconnectPolicy::standard(), {}, f.clock);
  f.run(bridge->abort("a 1"));
  EXPECT_THROW(f.run(bridge->abort("a1")), std::runtime_error);
  f.run(bridge->abort("a1"));
  // Three calls but two requests: the one whose token failed never reached the server, which is
  // why the second recorded request carries t3.
  f.until([&] { return server.requests().size() == 2; });
  const std::vector<std::string> requests = server.requests();
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "POST /v0/agents/a%201/abort HTTP/1.1");
  EXPECT_NE(requests[0].find("Authorization: Bearer t1\r\n"), std::string::npos);
  EXPECT_NE(requests[1].find("Authorization: Bearer t3\r\n"), std::string::npos);
  // An abort has nothing to say but still sends an empty JSON object, hence the length of 2.
  EXPECT_TRUE(requests[0].ends_with("Content-Length: 2\r\nConnection: close\r\n\r\n{}"));
}

// A daemon that accepts and never answers cannot hold a request: it times out
// on the bridge's clock, and its connection is closed.
TEST(AgentSocketBridge, OneShotRequestsEndAtTheirDeadline) {
  DaemonFixture f;
  RawUnixServer server(f.ioc, f.socketPath, [](const std::string&) { return RawReply{{}, true}; });
  auto bridge = f.bridge();
  // The task is spawned rather than run, because the test has to move the clock while the request
  // is still pending.
  auto handle = support::spawn(f.ioc.get_executor(), bridge->config());
  // The request must have arrived before time passes, so that the timeout is known to come from
  // the missing answer and not from connecting.
  f.until([&] { return server.requests().size() == 1; });
  EXPECT_FALSE(handle.isDone());
  f.advance(AgentSocketBridge::kRequestDeadline, std::chrono::seconds(5));
  f.until([&] { return handle.isDone(); });
  try {
    support::testing::finishedValue(f.ioc, handle);
    ADD_FAILURE();
  } catch (const AgentBridgeError& error) {
    EXPECT_EQ(error, AgentBridgeError::unreachable("request timed out"));
  }
}

TEST(AgentSocketBridge, ServesEveryOperationAgainstTheScriptedDaemon) {
  DaemonFixture f;
  f.startDaemon();
  // The workspace has to exist first: creating an agent in an unknown one is answered with 400, as
  // the check further down shows.
  f.run(f.daemon->seedWorkspace("w1", "Workspace"));
  auto bridge = f.bridge();
  const AgentSnapshotAgent created = f.run(bridge->createAgent("w1", "First"));
  EXPECT_EQ(created.title, "First");
  EXPECT_EQ(created.workspaceID, "w1");
  const AgentSnapshot snapshot = f.run(bridge->bootstrap());
  EXPECT_EQ(snapshot.workspaces, (std::vector<AgentWorkspace>{{"w1", "Workspace", std::nullopt}}));
  ASSERT_EQ(snapshot.agents.size(), 2u);  // the project container and the agent
  const AgentConfig config = f.run(bridge->config());
  ASSERT_TRUE(config.defaults);
  EXPECT_EQ(config.defaults->modelID(), "mock-1");
  EXPECT_EQ(config.models.front().efforts, (std::vector<std::string>{"low", "high"}));
  const auto mode = f.run(bridge->agentMode(created.id));
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->providerID(), "mock");
  // There is no question until a message prompts one, so the one found below must come from the
  // send.
  EXPECT_FALSE(f.run(bridge->currentQuestion(created.id)));
  f.run(bridge->send(created.id, "HAPPY-APPROVAL-REQUEST please", "Client-1", *mode));
  // The question turns up some time after send has returned, so the bridge is polled until it
  // appears. The same holds for its disappearance after the answer.
  f.until([&] { return f.run(bridge->currentQuestion(created.id)).has_value(); });
  const auto question = f.run(bridge->currentQuestion(created.id));
  EXPECT_EQ(question->subQuestionIDs, std::vector<std::string>{question->id + "-1"});
  // Answers are keyed by the sub-question's id, not by the id of the question that holds it.
  f.run(bridge->answerQuestion(created.id, question->id, {{question->id + "-1", {"Deny"}}}, "mutation"));
  f.until([&] { return !f.run(bridge->currentQuestion(created.id)).has_value(); });
  f.run(bridge->abort(created.id));

  EXPECT_EQ(bridgeError(f, bridge->createAgent("nowhere", std::nullopt)),
            AgentBridgeError::http(400, R"({"error":"workspace invalid"})"));
  // A second bridge with a different token reaches the same daemon and is refused with 401.
  EXPECT_EQ(bridgeError(f, f.bridge("wrong")->config()), AgentBridgeError::http(401, R"({"error":"unauthorized"})"));
  const std::vector<std::string> bodies = f.daemon->bodies();
  const auto sent = std::find_if(bodies.begin(), bodies.end(), [](const std::string& b) {
    return b.find("HAPPY-APPROVAL-REQUEST") != std::string::npos;
  });
  // This has to be an assertion that stops the test, since the iterator is dereferenced next.
  ASSERT_NE(sent, bodies.end());
  // "Client-1" contains a capital and a hyphen, so the daemon must have received the derived id
  // and not the caller's own.
  EXPECT_NE(sent->find(R"("id":")" + AgentSocketBridge::wireMessageID("Client-1") + "\""), std::string::npos);
}

}  // namespace agent_socket_bridge_test
}  // namespace varn::happy
