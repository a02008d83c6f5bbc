// The scripted daemon's listener, request reading, answers, event streams and
// control directory.
#include "bridges/happy/scripted-daemon/happy_mock_daemon.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <mutex>

#include "bridges/happy/agent-socket/agent_credential.h"
#include "bridges/happy/agent-socket/agent_http_response.h"
#include "bridges/happy/agent-socket/agent_socket_bridge.h"
#include "bridges/happy/scripted-daemon/happy_mock_seed.h"
#include "support/path.h"
#include "support/task_handle.h"
#include "support/text.h"
#include "support/utf8.h"
#include "support/visit.h"

namespace varn::happy::testing {

namespace asio = boost::asio;
using asio::local::stream_protocol;
using support::Task;
using Socket = stream_protocol::socket;

namespace HappyMockPathGuard {

namespace {

// Two spellings of one path come out equal, so the guard can compare plain strings. "~" and "~/x"
// become the home directory plus the rest, while "~bob/x" is not expanded and counts as a relative
// path. weakly_canonical accepts a path whose last parts do not exist, which matters because a
// socket file may not be there yet.
std::string normalized(std::string_view path) {
  std::string text(path);
  if (text == "~" || text.starts_with("~/")) text = support::homeDirectory() + text.substr(1);
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(text, error);
  if (error) absolute = text;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
  // When links cannot be resolved, "." and ".." are still removed from the text, so the comparison
  // goes on without links instead of throwing.
  if (error) resolved = absolute.lexically_normal();
  return resolved.string();
}

}  // namespace

// The socket is compared first and is enough to refuse by itself. `start` passes only the socket
// path, so the token half works only for callers that name a token file.
bool refusesRealAgentPath(std::string_view socketPath, std::optional<std::string_view> tokenFilePath) {
  if (normalized(socketPath) == normalized(AgentSocketBridge::defaultSocketPath())) return true;
  if (!tokenFilePath) return false;
  return normalized(*tokenFilePath) == normalized(AgentCredential::defaultTokenFilePath());
}

}  // namespace HappyMockPathGuard

namespace {

// The views point into `head`, which must outlive them. Empty pieces are dropped, so a stray line
// break before the request line does no harm to the parse.
std::vector<std::string_view> headLines(std::string_view head) {
  std::vector<std::string_view> lines;
  for (const std::string_view line : support::splitOn(head, "\r\n")) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// -1 marks a character that is no hex digit; percentDecoded tests for it before combining the two
// halves.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" sequences decoded; none for a broken sequence or text that is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be present: "%41" has size 3 and passes at i = 0 (2 < 3), while "%4" has
    // size 2 and is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // Each sequence gives one byte, not one character: "%E4%B8%AD" builds a single character from
    // three bytes. That is why UTF-8 can only be checked once the whole text is decoded. A "+"
    // stays a plus sign.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (!support::isValidUtf8(out)) return std::nullopt;
  return out;
}

// Takes an optional sign and then digits to the very end; empty text, a lone sign or a trailing
// letter gives none. The magnitude never exceeds INT64_MAX, so the negation at the end cannot
// overflow, and INT64_MIN itself is unreadable.
std::optional<std::int64_t> parseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    // The limit is tested before multiplying, since signed overflow is undefined. With value
    // 922337203685477580, a next digit 7 just fits INT64_MAX, but 8 lowers the bound to
    // 922337203685477579 and is refused.
    if (c < '0' || c > '9' || value > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

}  // namespace

std::int64_t HappyMockDaemon::contentLength(std::string_view head) {
  for (const std::string_view line : headLines(head)) {
    // "content-length:" is 15 characters, so only that much of each line is lowered and compared.
    // A match means the line has at least 15 bytes, which keeps the substr(15) below in range. A
    // space before the colon prevents the match.
    if (!support::toLowercase(line.substr(0, std::min<std::size_t>(line.size(), 15))).starts_with("content-length:")) {
      continue;
    }
    const std::optional<std::int64_t> value = parseDecimal(support::trimWhitespace(line.substr(15)));
    // The first matching line decides even when its value is unreadable; later ones are not tried.
    // The result is never negative, which `serve` relies on when it casts to unsigned.
    return value && *value > 0 ? *value : 0;
  }
  return 0;
}

std::optional<HappyMockDaemon::Request> HappyMockDaemon::parseRequest(std::string_view head) {
  const std::vector<std::string_view> lines = headLines(head);
  if (lines.empty()) return std::nullopt;
  std::vector<std::string_view> words;
  // Runs of spaces yield empty words, which are skipped. Only the first two words are used; a
  // protocol version after them is not checked.
  for (const std::string_view word : support::splitOn(lines.front(), ' ')) {
    if (!word.empty()) words.push_back(word);
  }
  if (words.size() < 2) return std::nullopt;
  Request request;
  request.method = std::string(words[0]);
  const std::string_view target = words[1];
  const std::size_t question = target.find('?');
  // Without a "?" the position is npos, and substr then takes the whole target as the path.
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) {
    for (const std::string_view part : support::splitOn(target.substr(question + 1), '&')) {
      const std::size_t equals = part.find('=');
      // In "a=1&b&=2" the part "b" is dropped, while "=2" is kept under an empty key.
      if (part.empty() || equals == std::string_view::npos) continue;
      const std::string_view value = part.substr(equals + 1);
      // A value that cannot be decoded is kept as written, so "a=%zz" gives "%zz" instead of
      // failing the request. Keys are not decoded.
      request.query.insert_or_assign(std::string(part.substr(0, equals)),
                                     percentDecoded(value).value_or(std::string(value)));
    }
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    // Splitting at the first colon keeps later ones in the value: "Host: a:80" gives "a:80" under
    // "host".
    request.headers.insert_or_assign(support::toLowercase(lines[i].substr(0, colon)),
                                     std::string(support::trimWhitespace(lines[i].substr(colon + 1))));
  }
  return request;
}

// What the listener, the connections and the control sweep share. Their coroutines hold shared
// pointers to it, so it can outlive the daemon object until they finish. It must be created by
// make_shared, because the accept loop calls shared_from_this.
struct HappyMockDaemon::State : std::enable_shared_from_this<HappyMockDaemon::State> {
  // The parameter `options` is moved from before `clock` is set, so the clock is read through
  // `this->options`. Members initialize in declaration order, so `options` must stay declared
  // above `clock`, and `strand` above `acceptor`.
  State(const support::Executor& executor, HappyMockOptions options, std::shared_ptr<HappyMockCore> core)
      : strand(asio::make_strand(executor)),
        options(std::move(options)),
        clock(this->options.clock ? this->options.clock : support::systemClock()),
        core(std::move(core)),
        acceptor(strand) {}

  asio::strand<support::Executor> strand;
  const HappyMockOptions options;
  const std::shared_ptr<support::Clock> clock;
  const std::shared_ptr<HappyMockCore> core;
  stream_protocol::acceptor acceptor;  // strand only
  support::ScopedTask<void> acceptLoop;
  support::ScopedTask<void> controlPoll;

  mutable std::mutex mutex;  // guards the fields below
  // Weak, so the list does not keep a finished connection's socket open; closePeers skips entries
  // that no longer lock.
  std::vector<std::weak_ptr<Socket>> peers;
  std::vector<std::string> heads;
  std::vector<std::string> bodies;
  std::size_t connections = 0;

  void closePeers() {
    std::vector<std::weak_ptr<Socket>> copy;
    {
      // Only the copying happens under the lock, so no socket is closed while the mutex is held.
      std::lock_guard lock(mutex);
      copy = peers;
    }
    for (const auto& weak : copy) {
      if (auto socket = weak.lock()) {
        boost::system::error_code ignored;
        socket->close(ignored);
      }
    }
  }

  // `bytes` is taken by value because the buffer must live until the write ends, and the coroutine
  // frame holds it. The socket is only referenced, so the caller must keep it alive. A failed
  // write returns false instead of throwing.
  static Task<bool> write(Socket& socket, std::string bytes) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  }

  Task<void> runAcceptLoop() {
    for (;;) {
      auto [ec, accepted] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      // Any accept error ends the loop for good; closing the acceptor is how it is told to stop.
      if (ec) co_return;
      auto socket = std::make_shared<Socket>(std::move(accepted));
      {
        std::lock_guard lock(mutex);
        // Registered before serving begins, so a drop also reaches a connection that has not sent
        // anything yet.
        peers.push_back(socket);
        ++connections;
      }
      // The loop does not wait for this task, so a long event stream does not keep other clients
      // from being accepted.
      support::spawn(strand, [self = shared_from_this(), socket]() -> Task<void> {
        try {
          co_await self->serve(socket);
        } catch (...) {
          // A connection that failed midway: nothing to answer.
        }
        // Reached however `serve` ended. For a request that was dropped unanswered, this close is
        // all the client sees.
        boost::system::error_code ignored;
        socket->close(ignored);
      });
    }
  }

  Task<void> serve(std::shared_ptr<Socket> socket) {
    std::string buffer;
    std::array<char, 64 * 1024> chunk{};
    std::string head;
    std::string body;
    for (;;) {
      auto [ec, n] = co_await socket->async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
      // A client that leaves before its request is complete is not recorded in `heads` or
      // `bodies`.
      if (ec || n == 0) co_return;
      buffer.append(chunk.data(), n);
      // The limit covers head and body together, and also stops a head that never ends.
      if (buffer.size() > kMaxRequestBytes) co_return;
      const auto end = AgentHTTPHeadParser::find("\r\n\r\n", buffer);
      if (!end) continue;
      const std::int64_t length = contentLength(std::string_view(buffer).substr(0, end->first));
      // An announced length over the limit is dropped at once, before its body arrives: 9000000
      // exceeds 8388608. It also keeps the sum in the next test small.
      if (static_cast<std::uint64_t>(length) > kMaxRequestBytes) co_return;
      // The request is complete once the body has arrived too: if the blank line ends at byte 100
      // and the length is 20, reading goes on until 120 bytes are there.
      if (buffer.size() < end->second + static_cast<std::size_t>(length)) continue;
      // The head is made valid UTF-8 for the parser, while the body keeps its raw bytes. Anything
      // beyond the announced length is ignored, as a connection serves one request.
      head = support::sanitizeUtf8(std::string_view(buffer).substr(0, end->first));
      body = buffer.substr(end->second, static_cast<std::size_t>(length));
      break;
    }
    {
      // Recorded before routing, so a request shows up even when its answer fails. Both lists grow
      // under one lock, which keeps their indexes paired.
      std::lock_guard lock(mutex);
      heads.push_back(head);
      bodies.push_back(body);
    }
    co_await routeThroughCore(socket, head, body);
  }

  Task<void> routeThroughCore(std::shared_ptr<Socket> socket, const std::string& head, const std::string& body) {
    std::optional<Request> request = parseRequest(head);
    if (!request) co_return;  // the connection is closed unanswered
    std::optional<MockResponse> answer;
    try {
      auto routing = core->route(request->method, request->path, std::move(request->query),
                                 std::move(request->headers), body);
      answer = co_await std::move(routing);
    } catch (const std::exception& error) {
      // Cancellation must pass through to end the task; every other standard exception leaves
      // `answer` empty and becomes the 500 below.
      if (support::isCancellation(error)) throw;
    }
    if (!answer) answer = mock_response::Json{500, R"({"error":"internal"})"};
    if (const auto* json = std::get_if<mock_response::Json>(&*answer)) {
      const bool written = co_await write(*socket, MockWire::httpResponse(json->status, "application/json", json->body));
      if (!written) co_return;
      // The answer's length tells the client where it ends; the connection
      // stays open, unread, until the client closes it.
      std::array<char, 1024> ignored{};
      for (;;) {
        auto [ec, n] = co_await socket->async_read_some(asio::buffer(ignored), asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
      }
    }
    co_await serveEvents(socket, std::get<mock_response::Stream>(*answer).after);
  }

  Task<void> serveEvents(std::shared_ptr<Socket> socket, std::optional<std::string> after) {
    (void)co_await write(*socket, MockWire::sseHead());
    // Subscribing comes before the hello is written, because the subscription supplies the hello,
    // the replay and the live stream together.
    auto subscribing = core->subscribe(std::move(after));
    HappyMockCore::Subscription subscription = co_await std::move(subscribing);
    // The hello and the replay go out in one write before the pump starts, so no live event can
    // reach the client ahead of them.
    std::string first = MockWire::chunk(MockWire::sseFrame(std::nullopt, "hello", subscription.helloJSON));
    for (const MockJournalEvent& event : subscription.replay) first += MockWire::eventChunk(event);
    (void)co_await write(*socket, std::move(first));

    // Live events and heartbeats both go through this queue and the loop at the end is its only
    // reader. Two async_write calls on one socket must not overlap, so new sources should yield
    // here and not write themselves.
    auto outboxEnds = support::makeAsyncStream<std::string>();  // named: the lambdas below copy its writer
    auto& outbox = outboxEnds.first;
    auto& outboxIn = outboxEnds.second;
    const std::shared_ptr<support::AsyncStream<MockJournalEvent>> live = subscription.stream;
    // The client going away (or the socket closed under it) ends the stream.
    const support::ScopedTask<void> watcher(support::spawn(strand, [socket, outboxIn]() -> Task<void> {
      std::array<char, 1024> ignored{};
      for (;;) {
        auto [ec, n] = co_await socket->async_read_some(asio::buffer(ignored), asio::as_tuple(asio::use_awaitable));
        if (ec) break;
      }
      // Finishing the queue makes the write loop's next() return nothing, which ends the stream
      // even when no event is due.
      outboxIn.finish();
    }));
    const support::ScopedTask<void> pump(support::spawn(strand, [live, outboxIn]() -> Task<void> {
      while (std::optional<MockJournalEvent> event = co_await live->next()) outboxIn.yield(MockWire::eventChunk(*event));
    }));
    // Converting from a double keeps fractions, so a test can ask for a beat every 0.5 s.
    const auto interval =
        std::chrono::duration_cast<support::Duration>(std::chrono::duration<double>(options.heartbeatSeconds));
    const support::ScopedTask<void> heartbeat(support::spawn(strand, [clock = clock, interval, outboxIn]() -> Task<void> {
      for (;;) {
        const bool beat = co_await clock->reached(interval);
        if (!beat) co_return;
        outboxIn.yield(MockWire::heartbeatChunk());
      }
    }));
    // Ends in two ways: the watcher finished the queue, or a write failed.
    while (std::optional<std::string> next = co_await outbox.next()) {
      const bool written = co_await write(*socket, std::move(*next));
      if (!written) break;
    }
  }

  Task<void> runControlPoll(std::string directory) {
    for (;;) {
      // The sweep runs before the first wait, so markers already present at start act at once. The
      // next wait begins only after a sweep is done, so sweeps never overlap.
      co_await sweep(directory);
      const bool waited = co_await clock->reached(std::chrono::milliseconds(250));
      if (!waited) co_return;
    }
  }

  Task<void> sweep(const std::string& directory) {
    for (const char* name : kControlSignalFileNames) {
      const std::filesystem::path marker = std::filesystem::path(directory) / name;
      std::error_code error;
      // A marker whose state cannot be read counts as absent and is tried again on the next sweep.
      if (!std::filesystem::exists(marker, error)) continue;
      const std::string_view which = name;
      if (which == "sock-drop.ok") {
        closePeers();
      } else if (which == "cursor-gap.ok") {
        co_await core->setNextStreamGap();
      } else if (which == "auth-401.ok") {
        co_await core->setRejectNextRequest();
      } else {
        // Reached by elimination for "slow-stream.ok". A name added to kControlSignalFileNames
        // needs its own branch, or it would land here.
        co_await core->setNextTurnDeltaDelay(1.0);
      }
      // Removed only after the fault is set, so a test can wait for the file to vanish. A marker
      // that cannot be removed acts again on the next sweep.
      std::filesystem::remove(marker, error);
    }
  }
};

Task<std::shared_ptr<HappyMockDaemon>> HappyMockDaemon::start(support::Executor executor, HappyMockOptions options) {
  if (HappyMockPathGuard::refusesRealAgentPath(options.socketPath)) throw HappyMockRefusedPathError();
  const std::shared_ptr<support::Clock> clock = options.clock ? options.clock : support::systemClock();
  auto core = HappyMockCore::make(executor, options.token, clock);
  // Both counts must be positive; 3 agents over 0 days seeds nothing.
  if (options.seedAgents > 0 && options.seedDays > 0) {
    HappyMockSeedResult seed = HappyMockSeed::generate(options.seedAgents, options.seedDays, clock->now());
    // Awaited before the listener opens, so the first client already sees the seeded state.
    co_await core->applySeed(std::move(seed));
  }
  auto state = std::make_shared<State>(executor, options, core);
  ::unlink(options.socketPath.c_str());  // a socket an earlier run left; errors decide at bind
  const stream_protocol::endpoint endpoint(options.socketPath);
  // These overloads throw, so a path that cannot be bound makes `start` fail. Once listening,
  // clients can connect even before the accept loop first runs.
  state->acceptor.open(endpoint.protocol());
  state->acceptor.bind(endpoint);
  state->acceptor.listen();
  // The state owns this task and the task holds the state, a cycle that lasts until the loop ends.
  // Without `stop` it would stay alive.
  state->acceptLoop = support::ScopedTask<void>(
      support::spawn(state->strand, [state]() -> Task<void> { co_await state->runAcceptLoop(); }));
  if (options.controlDir) {
    std::filesystem::create_directories(*options.controlDir);
    state->controlPoll = support::ScopedTask<void>(support::spawn(
        state->strand, [state, directory = *options.controlDir]() -> Task<void> { co_await state->runControlPoll(directory); }));
  }
  co_return std::make_shared<HappyMockDaemon>(std::move(state));
}

HappyMockDaemon::HappyMockDaemon(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Runs `stop` again after an explicit one, so every step there must bear repeating.
HappyMockDaemon::~HappyMockDaemon() { stop(); }

void HappyMockDaemon::stop() {
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
  state_->controlPoll.cancel();
  state_->acceptLoop.cancel();
  // Requests still being answered are cut off, not waited for.
  state_->closePeers();
  ::unlink(state_->options.socketPath.c_str());
}

// The listener stays open, so clients can reconnect at once.
void HappyMockDaemon::dropConnections() { state_->closePeers(); }

std::shared_ptr<HappyMockCore> HappyMockDaemon::core() const { return state_->core; }

support::Task<void> HappyMockDaemon::emitTestEvent(std::string type, std::string payloadJSON) {
  // Reports a state built without a core as an error instead of dereferencing null; the two
  // methods below do the same.
  if (!state_->core) support::raise(HappyMockDaemonError::coreUnavailable);
  (void)co_await state_->core->emit(std::move(type), std::move(payloadJSON));
}

support::Task<void> HappyMockDaemon::seedWorkspace(std::string id, std::string name) {
  if (!state_->core) support::raise(HappyMockDaemonError::coreUnavailable);
  co_await state_->core->seedWorkspace(std::move(id), std::move(name));
}

support::Task<std::size_t> HappyMockDaemon::subscriberCount() {
  if (!state_->core) support::raise(HappyMockDaemonError::coreUnavailable);
  co_return co_await state_->core->subscriberCount();
}

std::vector<std::string> HappyMockDaemon::heads() const {
  // The copy is a snapshot. A request may complete between a call to `heads` and one to `bodies`,
  // so their sizes can differ.
  std::lock_guard lock(state_->mutex);
  return state_->heads;
}

std::vector<std::string> HappyMockDaemon::bodies() const {
  std::lock_guard lock(state_->mutex);
  return state_->bodies;
}

std::size_t HappyMockDaemon::connectionCount() const {
  std::lock_guard lock(state_->mutex);
  // Counts connections that never sent a complete request too, so it can exceed the size of
  // `heads`.
  return state_->connections;
}

}  // namespace varn::happy::testing
