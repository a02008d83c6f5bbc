// SSH access against a private sshd on loopback: key and password login,
// host keys (our fingerprint is OpenSSH's; a changed key is refused), the
// exec relay through nc -U and socat to a Unix socket, a command that exits,
// a pseudo-terminal, close() while connecting, and a terminal whose
// connection drops or whose pseudo-terminal the server refuses.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <filesystem>
#include <mutex>
#include <thread>

#include "ssh/ssh_exec_relay.h"
#include "ssh/ssh_known_hosts.h"
#include "ssh/ssh_session.h"
#include "ssh/ssh_terminal.h"
#include "ssh/testing/private_sshd.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"
#include "support/tests/expect_raises.h"

namespace varn::ssh {
namespace ssh_sshd_test {

using namespace std::chrono_literals;
using support::Task;
using support::testing::runToEnd;
namespace asio = boost::asio;
using local = asio::local::stream_protocol;

support::Bytes bytesOf(std::string_view text) { return support::Bytes(text.begin(), text.end()); }

struct Sshd {
  asio::io_context ioc;
  testing::PrivateSshd sshd;
  SshKeyPair key = SshKeygen::generateEd25519("varn-test");
  std::shared_ptr<KnownHostsStore> knownHosts = KnownHostsStore::inMemory();
  bool started = false;

  explicit Sshd(const std::vector<std::string>& configuration = {}) {
    sshd.authorize(key.publicOpenSSH);
    for (const std::string& line : configuration) sshd.configure(line);
    started = sshd.start();
  }
  domain::SshRoute route(std::string user = testing::PrivateSshd::currentUser()) const {
    return {"127.0.0.1", sshd.port(), std::move(user), "test", std::nullopt, std::nullopt};
  }
  SshCredential keyCredential() const { return credential::Key{key.privateOpenSSH, std::nullopt}; }
  HostKeyCallback check() const { return knownHostsCheck(knownHosts, route()); }
  // A relay's connect run to its end (its stream is no default value).
  support::AsyncStream<support::Bytes> connectRelay(const std::shared_ptr<SshExecRelay>& relay, const std::string& path) {
    std::optional<support::AsyncStream<support::Bytes>> stream;
    std::exception_ptr error;
    auto task = support::spawn(ioc.get_executor(), [&]() -> Task<void> {
      try {
        stream.emplace(co_await relay->connect(route(), keyCredential(), path, check()));
      } catch (...) {
        error = std::current_exception();
      }
    });
    runUntil([&] { return task.isDone(); });
    if (error) std::rethrow_exception(error);
    return std::move(*stream);
  }
  // Runs the context until `done` holds; 120 s of wall time at most, which
  // only a hang reaches.
  void runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the condition did not hold in 120 s");
      ioc.restart();
      ioc.run_one_for(5ms);
    }
  }
};

// A Unix socket in a temporary folder that echoes what it reads, prefixed.
struct EchoSocket {
  explicit EchoSocket(asio::io_context& ioc) : acceptor(ioc) {
    char pattern[] = "/tmp/varn-echo-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    folder = pattern;
    path = (folder / "echo.sock").string();
    acceptor.open(local());
    acceptor.bind(local::endpoint(path));
    acceptor.listen();
    support::spawn(ioc.get_executor(), [this]() -> Task<void> {
      for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        auto peer = std::make_shared<local::socket>(std::move(socket));
        support::spawn(acceptor.get_executor(), [peer]() -> Task<void> {
          std::array<char, 4096> buffer;
          for (;;) {
            auto [readError, got] = co_await peer->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
            if (readError || got == 0) co_return;
            const std::string answer = "echo:" + std::string(buffer.data(), got);
            co_await asio::async_write(*peer, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
          }
        });
      }
    });
  }
  ~EchoSocket() {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    std::error_code removed;
    std::filesystem::remove_all(folder, removed);
  }
  local::acceptor acceptor;
  std::filesystem::path folder;
  std::string path;
};

TEST(SshSessions, KeyAndPasswordLoginAndHostKeys) {
  Sshd s;
  ASSERT_TRUE(s.started) << s.sshd.log();
  std::optional<std::pair<std::string, std::string>> seen;
  const HostKeyCallback recording = [&seen](std::string fingerprint, std::string algorithm) -> Task<void> {
    seen = std::pair{fingerprint, algorithm};
    co_return;
  };
  auto session = runToEnd(s.ioc, SshSession::open(s.ioc.get_executor(), s.route(), s.keyCredential(), recording));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->first, s.sshd.hostFingerprint());  // OpenSSH's own SHA-256 fingerprint
  EXPECT_EQ(seen->second, "ssh-ed25519");
  EXPECT_EQ(runToEnd(s.ioc, session->runToEnd("echo hello", 1024)), "hello\n");
  session->close();

  std::string why;
  const auto user = testing::PrivateSshd::passwordUser(why);
  ASSERT_TRUE(user) << why;
  auto byPassword = runToEnd(s.ioc, SshSession::open(s.ioc.get_executor(), s.route(user->first),
                                                     credential::Password{user->second}, recording));
  EXPECT_EQ(runToEnd(s.ioc, byPassword->runToEnd("whoami", 1024)), user->first + "\n");
  try {
    runToEnd(s.ioc, SshSession::open(s.ioc.get_executor(), s.route(user->first), credential::Password{"wrong"}, recording));
    FAIL();
  } catch (const support::Error& error) {
    EXPECT_TRUE(error.is(SshTransportError::authenticationFailed));
    EXPECT_EQ(std::string(error.what()).find("wrong"), std::string::npos);  // never the secret
  }
  EXPECT_THROW(runToEnd(s.ioc, SshSession::open(s.ioc.get_executor(), s.route(), credential::Key{"junk", std::nullopt},
                                                recording)),
               support::Error);
}

TEST(SshSessions, AChangedHostKeyIsRefused) {
  Sshd s;
  ASSERT_TRUE(s.started) << s.sshd.log();
  auto first = runToEnd(s.ioc, SshSession::open(s.ioc.get_executor(), s.route(), s.keyCredential(), s.check()));
  first->close();
  const auto entry = runToEnd(s.ioc, s.knownHosts->entry(tofuHostKey(s.route())));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->fingerprint, s.sshd.hostFingerprint());
  ASSERT_TRUE(s.sshd.changeHostKey()) << s.sshd.log();
  try {
    runToEnd(s.ioc, SshSession::open(s.ioc.get_executor(), s.route(), s.keyCredential(), s.check()));
    FAIL() << "a changed host key was accepted";
  } catch (const support::Error& error) {
    EXPECT_TRUE(error.is(SshTransportError::hostKeyRejected)) << error.what();
    EXPECT_NE(error.detail().find("host key changed: trusted " + entry->fingerprint), std::string::npos);
  }
}

TEST(SshExecRelay, RelaysThroughNetcatAndSocatAndEndsWithTheCommand) {
  Sshd s;
  ASSERT_TRUE(s.started) << s.sshd.log();
  EchoSocket echo(s.ioc);
  for (const bool socat : {false, true}) {
    SCOPED_TRACE(socat ? "socat" : "nc -U");
    std::optional<std::string> override;
    if (socat) override = SshExecRelay::relayCommand(echo.path, SshExecRelay::ProbeOutcome::socat);
    auto relay = SshExecRelay::make(s.ioc.get_executor(), override);
    auto inbound = s.connectRelay(relay, echo.path);
    runToEnd(s.ioc, relay->send(bytesOf(("ping\n"))));
    std::string received;
    while (received.find("echo:ping\n") == std::string::npos) {
      const auto chunk = runToEnd(s.ioc, inbound.next());
      ASSERT_TRUE(chunk);
      received.append(chunk->begin(), chunk->end());
    }
    runToEnd(s.ioc, relay->close());
    EXPECT_THROW(runToEnd(s.ioc, relay->send(bytesOf(("x")))), support::Error);
    EXPECT_THROW(s.connectRelay(relay, echo.path), support::Error);
  }
  // No socket at the path: the probe says so.
  auto missing = SshExecRelay::make(s.ioc.get_executor());
  try {
    s.connectRelay(missing, "/nonexistent/x.sock");
    FAIL();
  } catch (const support::Error& error) {
    EXPECT_EQ(error.detail(), "unix socket relay unavailable (outcome: socketMissing; path: /nonexistent/x.sock)");
  }
  // A command that exits: the stream ends, the failure detail keeps its
  // standard error.
  auto exiting = SshExecRelay::make(s.ioc.get_executor(), std::string("echo bye; echo oops >&2; exit 3"));
  auto output = s.connectRelay(exiting, "/unused");
  std::string all;
  for (;;) {
    const auto chunk = runToEnd(s.ioc, output.next());
    if (!chunk) break;
    all.append(chunk->begin(), chunk->end());
  }
  EXPECT_EQ(all, "bye\n");
  s.runUntil([&] { return exiting->failureDetail().has_value(); });
  EXPECT_EQ(exiting->failureDetail(), "oops\n");
}

TEST(SshExecRelay, ProbeTextsAndQuoting) {
  using O = SshExecRelay::ProbeOutcome;
  EXPECT_EQ(SshExecRelay::parseProbeOutput("TOLM_NC TOLM_NOSOCK"), O::socketMissing);
  EXPECT_EQ(SshExecRelay::parseProbeOutput("TOLM_NONE"), O::noRelayTool);
  EXPECT_EQ(SshExecRelay::parseProbeOutput(""), O::noRelayTool);
  EXPECT_EQ(SshExecRelay::parseProbeOutput("Welcome!\nTOLM_SOCAT\n"), O::socat);
  EXPECT_EQ(SshExecRelay::shellSingleQuoted("/a b/c"), "'/a b/c'");
  EXPECT_EQ(SshExecRelay::shellSingleQuoted("it's"), "'it'\\''s'");
  EXPECT_EQ(SshExecRelay::relayCommand("/x", O::netcat), "nc -U '/x'");
  EXPECT_EQ(SshExecRelay::relayCommand("/x", O::socat), "socat - UNIX-CONNECT:'/x'");
  EXPECT_FALSE(SshExecRelay::relayCommand("/x", O::socketMissing));
  EXPECT_EQ(SshExecRelay::probeCommand("/x"), "DRP='/x'; " + std::string(SshExecRelay::socketRelayProbeBody));
}

// A channel's output reaches the caller's executor in the order the channel
// gave it, and its end after all of it, even when that executor runs
// handlers on several threads at once.
TEST(SshSessions, OutputArrivesInOrderOnAnExecutorOfManyThreads) {
  Sshd s;
  ASSERT_TRUE(s.started) << s.sshd.log();
  std::mutex lock;
  std::string output;
  int chunks = 0;
  std::atomic<bool> ended{false};
  std::atomic<bool> complete{false};
  constexpr int kLines = 100000;
  std::string expected;
  for (int i = 1; i <= kLines; ++i) expected += std::to_string(i) + "\n";
  asio::thread_pool callers(4);  // joined before the values above go
  auto session = runToEnd(s.ioc, SshSession::open(callers.get_executor(), s.route(), s.keyCredential(), s.check()));
  SshSession::ChannelHandlers handlers;
  handlers.onOutput = [&](support::Bytes bytes) {
    bool first = false;
    {
      std::lock_guard guard(lock);
      first = chunks++ == 0;
    }
    // A slow first chunk: no later one may overtake it.
    if (first) std::this_thread::sleep_for(50ms);
    std::lock_guard guard(lock);
    output.append(bytes.begin(), bytes.end());
  };
  handlers.onEnd = [&](std::optional<std::string>) {
    std::lock_guard guard(lock);
    complete = output.size() == expected.size();
    ended = true;
  };
  SshSession::ChannelSpec spec;
  spec.command = "seq 1 " + std::to_string(kLines);
  runToEnd(s.ioc, session->startChannel(spec, handlers));
  s.runUntil([&] { return ended.load(); });
  session->close();
  callers.join();
  EXPECT_TRUE(complete.load());
  EXPECT_GT(chunks, 1);
  EXPECT_EQ(output.size(), expected.size());
  EXPECT_TRUE(output == expected) << "the output came out of order";
}

TEST(SshTerminal, APseudoTerminalRunsItsCommandAndEnds) {
  Sshd s;
  ASSERT_TRUE(s.started) << s.sshd.log();
  auto terminal = SshTerminal::make(s.ioc.get_executor());
  auto states = terminal->stateEvents();
  EXPECT_THROW(runToEnd(s.ioc, terminal->send(bytesOf(("x")))), support::Error);
  runToEnd(s.ioc, terminal->connect(s.route(), s.keyCredential(), s.check()));
  EXPECT_TRUE(terminal->isAlive());
  ASSERT_RAISES(SshTransportError::ptyNotOpen, runToEnd(s.ioc, terminal->send(bytesOf(("x")))));
  auto output = terminal->inbound();
  runToEnd(s.ioc, terminal->openPty(100, 30, std::string("stty size; echo $TERM")));
  runToEnd(s.ioc, terminal->send(bytesOf(("exit\n"))));
  // The output stream stays open after the command ends: read only until
  // the last line has come.
  std::string all;
  while (all.find("xterm-256color") == std::string::npos) {
    const auto chunk = runToEnd(s.ioc, output.next());
    if (!chunk) break;
    all.append(chunk->begin(), chunk->end());
  }
  EXPECT_NE(all.find("30 100"), std::string::npos) << all;
  s.runUntil([&] { return !terminal->isAlive(); });
  const auto connected = runToEnd(s.ioc, states.next());
  ASSERT_TRUE(connected);
  EXPECT_EQ(*connected, (SshTransportEvent{SshTransportEvent::Connected{}}));
}

TEST(SshTerminal, CloseDuringConnectMakesTheConnectStale) {
  Sshd s;
  ASSERT_TRUE(s.started) << s.sshd.log();
  auto terminal = SshTerminal::make(s.ioc.get_executor());
  // The host-key decision waits until close() has run.
  bool closed = false;
  const HostKeyCallback slow = [&closed, terminal](std::string, std::string) -> Task<void> {
    co_await terminal->close();
    closed = true;
  };
  ASSERT_RAISES(SshTransportError::staleConnect, {
    runToEnd(s.ioc, terminal->connect(s.route(), s.keyCredential(), slow));
  });
  EXPECT_TRUE(closed);
  EXPECT_FALSE(terminal->isAlive());
}

// The server's processes of the connection die while the terminal is idle
// and while its pseudo-terminal runs: either way the transport ends once,
// and then refuses what needs a connection.
TEST(SshTerminal, ADroppedConnectionEndsTheTransport) {
  for (const bool withPty : {false, true}) {
    SCOPED_TRACE(withPty ? "with a pseudo-terminal" : "idle");
    Sshd s;
    ASSERT_TRUE(s.started) << s.sshd.log();
    auto terminal = SshTerminal::make(s.ioc.get_executor());
    auto states = terminal->stateEvents();
    runToEnd(s.ioc, terminal->connect(s.route(), s.keyCredential(), s.check()));
    if (withPty) runToEnd(s.ioc, terminal->openPty(80, 24, std::nullopt));
    ASSERT_GT(s.sshd.dropConnections(), 0);
    s.runUntil([&] { return !terminal->isAlive(); });
    EXPECT_EQ(runToEnd(s.ioc, states.next()), (SshTransportEvent{SshTransportEvent::Connected{}}));
    const auto ended = runToEnd(s.ioc, states.next());
    ASSERT_TRUE(ended);
    const auto* disconnected = std::get_if<SshTransportEvent::Disconnected>(&ended->value);
    ASSERT_TRUE(disconnected);
    // Idle, the connection's own end says it: no failure to tell.
    if (!withPty) {
      EXPECT_EQ(disconnected->reason, std::nullopt);
    }
    ASSERT_RAISES(SshTransportError::notConnected, runToEnd(s.ioc, terminal->openPty(80, 24, std::nullopt)));
    ASSERT_RAISES(SshTransportError::notConnected, runToEnd(s.ioc, terminal->send(bytesOf("x"))));
    EXPECT_FALSE(terminal->isAlive());
  }
}

// A pseudo-terminal the server refuses ends the transport with the failure.
TEST(SshTerminal, APseudoTerminalThatFailsToOpenEndsTheTransport) {
  Sshd s({"PermitTTY no"});
  ASSERT_TRUE(s.started) << s.sshd.log();
  auto terminal = SshTerminal::make(s.ioc.get_executor());
  auto states = terminal->stateEvents();
  runToEnd(s.ioc, terminal->connect(s.route(), s.keyCredential(), s.check()));
  ASSERT_RAISES(SshTransportError::channelFailed, runToEnd(s.ioc, terminal->openPty(80, 24, std::string("true"))));
  EXPECT_FALSE(terminal->isAlive());
  EXPECT_EQ(runToEnd(s.ioc, states.next()), (SshTransportEvent{SshTransportEvent::Connected{}}));
  const auto ended = runToEnd(s.ioc, states.next());
  ASSERT_TRUE(ended);
  const auto* disconnected = std::get_if<SshTransportEvent::Disconnected>(&ended->value);
  ASSERT_TRUE(disconnected);
  ASSERT_TRUE(disconnected->reason);
  EXPECT_NE(disconnected->reason->find("channelFailed"), std::string::npos) << *disconnected->reason;
  ASSERT_RAISES(SshTransportError::notConnected, runToEnd(s.ioc, terminal->send(bytesOf("x"))));
}

}  // namespace ssh_sshd_test
}  // namespace varn::ssh
