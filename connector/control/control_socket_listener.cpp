#include "connector/control/control_socket_listener.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

#include "support/error.h"
#include "support/path.h"
#include "support/scope_exit.h"
#include "support/task_handle.h"

namespace varn::connector {

namespace asio = boost::asio;
using asio::local::stream_protocol;
using support::Task;

namespace {

bool fitsSocketAddress(const std::filesystem::path& path) {
  return path.native().size() <= ControlSocketListener::maximumPathBytes;
}

// One connection's socket and the task serving it.
struct ControlConnection {
  std::shared_ptr<stream_protocol::socket> socket;
  support::TaskHandle<void> task;
  bool readingRequest = true;  // no whole request yet: the connection may be closed for a newcomer
  support::Instant lastByte;   // when it connected or last sent a byte
  bool evicted = false;        // closed for a newcomer, its slot already given away
};

// What one start made; torn down on the strand by stop().
struct ListenerRun {
  explicit ListenerRun(const asio::strand<support::Executor>& strand) : acceptor(strand) {}
  stream_protocol::acceptor acceptor;           // strand only after start
  std::map<std::uint64_t, ControlConnection> connections;  // strand only
  std::uint64_t nextConnection = 0;           // strand only
  support::TaskHandle<void> acceptLoop;
  bool stopped = false;                       // strand only
};

// The request line of a connection: none when nothing arrived, the limit
// passed without a line feed, or reading failed. `arrived` hears of every
// read that brought bytes.
Task<std::optional<support::Bytes>> readRequestLine(std::shared_ptr<stream_protocol::socket> socket,
                                                    std::function<void()> arrived) {
  support::Bytes buffer;
  std::array<std::uint8_t, 65536> chunk{};
  while (true) {
    auto [ec, n] = co_await socket->async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (n > 0) {
      arrived();
      const std::size_t before = buffer.size();
      buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
      const auto feed = std::find(buffer.begin() + static_cast<std::ptrdiff_t>(before), buffer.end(), '\n');
      if (feed != buffer.end()) {
        buffer.erase(feed, buffer.end());
        co_return buffer;
      }
      if (buffer.size() > controlRequestLimit) co_return std::nullopt;
    }
    if (ec == asio::error::eof) {
      if (buffer.empty()) co_return std::nullopt;
      co_return buffer;
    }
    if (ec) co_return std::nullopt;
  }
}

void closeQuietly(stream_protocol::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(stream_protocol::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Answers `line` on a connection past the limit and closes it, waiting for
// nothing: the line is written only as far as the socket takes it at once
// (a new connection's buffer takes a line), and what the client sent is
// read away first, so that closing gives it an end rather than a reset
// ahead of the line.
void answerBusyAndClose(stream_protocol::socket& socket, const std::string& line) {
  const int fd = socket.native_handle();
  std::array<char, 4096> drained{};
  for (std::size_t taken = 0; taken <= controlRequestLimit;) {
    const ssize_t n = ::recv(fd, drained.data(), drained.size(), MSG_DONTWAIT);
    if (n <= 0) break;
    taken += static_cast<std::size_t>(n);
  }
  const ssize_t written = ::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  (void)written;  // a client that is gone, or reads nothing, gets no line
  closeQuietly(socket);
}

}  // namespace

struct ControlSocketListener::State : std::enable_shared_from_this<ControlSocketListener::State> {
  State(support::Executor executor, std::shared_ptr<support::Clock> clock, Handler handler, Options options)
      : strand(asio::make_strand(executor)),
        clock(std::move(clock)),
        handler(std::move(handler)),
        options(std::move(options)),
        busyLine(encodeControlResponse(ControlResponse::failure("busy", this->options.busyMessage)) + "\n") {}

  asio::strand<support::Executor> strand;
  std::shared_ptr<support::Clock> clock;
  Handler handler;
  Options options;
  std::string busyLine;  // the answer of a connection past the limit

  mutable std::mutex mutex;
  std::shared_ptr<ListenerRun> run;  // guarded by mutex
  int lockFD = -1;                   // guarded by mutex
  std::size_t active = 0;            // guarded by mutex

  Task<void> serve(std::shared_ptr<ListenerRun> current, std::uint64_t id,
                   std::shared_ptr<stream_protocol::socket> socket) {
    const support::ScopeExit done([this, current, id] {
      const auto found = current->connections.find(id);
      const bool evicted = found != current->connections.end() && found->second.evicted;
      current->connections.erase(id);
      if (evicted) return;
      std::lock_guard guard(mutex);
      --active;
    });
    auto arrived = [this, current, id] {
      const auto found = current->connections.find(id);
      if (found != current->connections.end()) found->second.lastByte = clock->monotonicNow();
    };
    const std::optional<std::optional<support::Bytes>> line =
        co_await support::withTimeout(*clock, options.readTimeout, readRequestLine(socket, std::move(arrived)));
    if (!line || !*line) {
      closeQuietly(*socket);
      co_return;
    }
    if (const auto found = current->connections.find(id); found != current->connections.end()) {
      found->second.readingRequest = false;
    }
    const ControlResponse response = co_await handler(std::move(**line));
    std::string text;
    try {
      text = encodeControlResponse(response);
    } catch (const support::Error&) {
      // An answer that cannot be written is no answer: the connection closes.
      closeQuietly(*socket);
      co_return;
    }
    text.push_back('\n');
    auto [ec, n] = co_await asio::async_write(*socket, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    (void)ec;
    (void)n;
    closeQuietly(*socket);
  }

  // Closes the connection still reading its request whose last byte (or
  // connection) is oldest, the earliest of equals, and hands its slot on.
  // False when no connection is reading its request.
  bool evictLongestSilent(ListenerRun& current) const {
    ControlConnection* longest = nullptr;
    for (auto& [id, connection] : current.connections) {
      if (!connection.readingRequest || connection.evicted) continue;
      if (longest == nullptr || connection.lastByte < longest->lastByte) longest = &connection;
    }
    if (longest == nullptr) return false;
    longest->evicted = true;
    answerBusyAndClose(*longest->socket, busyLine);
    return true;
  }

  Task<void> acceptLoop(std::shared_ptr<ListenerRun> current) {
    while (!current->stopped) {
      auto socket = std::make_shared<stream_protocol::socket>(strand);
      auto [ec] = co_await current->acceptor.async_accept(*socket, asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted || current->stopped) co_return;
      if (ec) {
        // A failed accept (descriptors exhausted): wait a moment rather than spin.
        co_await clock->sleep(std::chrono::milliseconds(50));
        continue;
      }
      bool full = false;
      {
        std::lock_guard guard(mutex);
        full = active >= options.connectionLimit;
        if (!full) ++active;
      }
      // Every slot taken: the connection that has waited longest without
      // sending a byte gives its slot up, so that connections which send
      // nothing cannot keep a request out; with none waiting for its
      // request, the newcomer goes. Either is told the companion is busy.
      if (full && !evictLongestSilent(*current)) {
        answerBusyAndClose(*socket, busyLine);
        continue;
      }
      const std::uint64_t id = current->nextConnection++;
      ControlConnection& connection = current->connections[id];
      connection.socket = socket;
      connection.lastByte = clock->monotonicNow();
      connection.task = support::spawn(strand, [self = shared_from_this(), current, id, socket]() -> Task<void> {
        co_await self->serve(current, id, socket);
      });
    }
  }
};

ControlSocketListener::ControlSocketListener(support::Executor executor, std::shared_ptr<support::Clock> clock,
                                             std::filesystem::path socketPath, Handler handler, Options options)
    : state_(std::make_shared<State>(std::move(executor), std::move(clock), std::move(handler), std::move(options))),
      socketPath_(std::move(socketPath)) {}

ControlSocketListener::ControlSocketListener(support::Executor executor, std::shared_ptr<support::Clock> clock,
                                             std::filesystem::path socketPath, Handler handler)
    : ControlSocketListener(std::move(executor), std::move(clock), std::move(socketPath), std::move(handler),
                            Options{}) {}

ControlSocketListener::~ControlSocketListener() { stop(); }

std::filesystem::path ControlSocketListener::defaultSocketPath() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base = (data && *data && data[0] == '/')
                                   ? std::filesystem::path(data)
                                   : std::filesystem::path(support::homeDirectory()) / ".local/share";
  return base / "VarnTolm" / "connector.sock";
}

std::filesystem::path ControlSocketListener::lockPath(const std::filesystem::path& socketPath) {
  std::filesystem::path path = socketPath;
  path += ".lock";
  return path;
}

bool ControlSocketListener::anotherInstanceOwns(const std::filesystem::path& socketPath) {
  if (!fitsSocketAddress(socketPath)) return false;
  // Never blocks: a FIFO planted as the lock would wait for a writer.
  const int lock = ::open(lockPath(socketPath).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (lock >= 0) {
    const bool held = ::flock(lock, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(lock);
    if (held) return true;
  }
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(socketPath, error))) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = socketPath.native();
  std::copy(text.begin(), text.end(), address.sun_path);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}

void ControlSocketListener::start() {
  State& state = *state_;
  std::lock_guard guard(state.mutex);
  if (state.run) support::raise(ControlSocketError::alreadyStarted, "the control socket is already listening");
  if (!fitsSocketAddress(socketPath_)) {
    support::raise(ControlSocketError::socketPathTooLong,
                   "control socket path is " + std::to_string(socketPath_.native().size()) +
                       " bytes; a Unix socket path holds at most " + std::to_string(maximumPathBytes));
  }
  std::filesystem::create_directories(socketPath_.parent_path());
  const int lock =
      ::open(lockPath(socketPath_).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (lock < 0) {
    throw std::filesystem::filesystem_error("cannot open the control socket's lock file", lockPath(socketPath_),
                                            std::error_code(errno, std::generic_category()));
  }
  // Only a regular file is the lock: a FIFO or a device planted there is no file of this companion's.
  struct stat info {};
  if (::fstat(lock, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(lock);
    throw std::filesystem::filesystem_error("the control socket's lock file is not a regular file",
                                            lockPath(socketPath_), std::make_error_code(std::errc::invalid_argument));
  }
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(lock);
    if (error == EWOULDBLOCK) {
      support::raise(ControlSocketError::ownedByAnotherInstance,
                     "another instance owns the control socket " + socketPath_.string());
    }
    throw std::filesystem::filesystem_error("cannot lock the control socket's lock file", lockPath(socketPath_),
                                            std::error_code(error, std::generic_category()));
  }
  auto run = std::make_shared<ListenerRun>(state.strand);
  try {
    std::error_code ignored;
    std::filesystem::remove(socketPath_, ignored);
    const stream_protocol::endpoint endpoint(socketPath_.native());
    run->acceptor.open(endpoint.protocol());
    run->acceptor.bind(endpoint);
    std::filesystem::permissions(socketPath_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace);
    run->acceptor.listen();
  } catch (...) {
    boost::system::error_code ignored;
    run->acceptor.close(ignored);
    std::error_code removeIgnored;
    std::filesystem::remove(socketPath_, removeIgnored);
    ::close(lock);
    throw;
  }
  state.lockFD = lock;
  state.run = run;
  run->acceptLoop = support::spawn(state.strand, [weak = std::weak_ptr<State>(state_), run]() -> Task<void> {
    const std::shared_ptr<State> self = weak.lock();
    if (!self) co_return;
    co_await self->acceptLoop(run);
  });
}

void ControlSocketListener::stop() {
  State& state = *state_;
  std::shared_ptr<ListenerRun> run;
  int lock = -1;
  {
    std::lock_guard guard(state.mutex);
    run = std::move(state.run);
    lock = std::exchange(state.lockFD, -1);
  }
  if (!run) return;
  std::error_code ignored;
  std::filesystem::remove(socketPath_, ignored);
  asio::post(state.strand, [run] {
    run->stopped = true;
    boost::system::error_code closeIgnored;
    run->acceptor.close(closeIgnored);
    for (auto& [id, connection] : run->connections) {
      connection.task.cancel();
      closeQuietly(*connection.socket);
    }
  });
  run->acceptLoop.cancel();
  if (lock >= 0) ::close(lock);
}

bool ControlSocketListener::isListening() const {
  std::lock_guard guard(state_->mutex);
  return state_->run != nullptr;
}

std::size_t ControlSocketListener::activeConnections() const {
  std::lock_guard guard(state_->mutex);
  return state_->active;
}

}  // namespace varn::connector
