/*
 * Carries bytes between an SSH relay and one local Unix socket connection. Opening connects the
 * relay first, then binds a socket file in a private folder, and starts one task that copies relay
 * output and one that accepts; the accepted connection starts the copy in the other direction. The
 * tasks and the tunnel share one state object, whose phase and connection are read under its
 * mutex. Whichever copy ends first runs the teardown, which closes the socket, the listener and
 * the relay, and that makes the other tasks end too.
 */
#include "bridges/herdr/bridge/herdr_ssh_tunnel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <functional>

#include "domain/connection_state.h"
#include "support/async_stream.h"
#include "support/task_handle.h"
#include "support/uuid.h"

namespace varn::herdr {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;
using support::Task;

namespace {

[[noreturn]] void tunnelFailed(std::string detail) { domain::TypedHostError::tunnelFailed(std::move(detail)).raise(); }

// A folder only this user may enter: owned by us, mode 0700.
bool isPrivateFolder(const std::string& path) {
  // lstat does not follow a symbolic link, so a link fails the directory test even when it points
  // to a private folder.
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & 0077) == 0;
}

// Runs `work` on `executor`, where the listener and the connection live and
// their accept and reads wait, and waits for it here; its exception too.
Task<void> onTunnelExecutor(const support::Executor& executor, std::function<void()> work) {
  // The stream serves as a one-shot result: a null pointer means the work returned normally. It is
  // buffered, so the value is kept when dispatch runs the work right here, before anyone waits for
  // it.
  auto [done, signal] = support::makeAsyncStream<std::exception_ptr>(support::StreamBuffering::unbounded());
  asio::dispatch(executor, [work = std::move(work), signal = signal]() mutable {
    std::exception_ptr failure;
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    signal.yield(failure);
    signal.finish();
  });
  const std::optional<std::exception_ptr> outcome = co_await done.next();
  if (outcome && *outcome) std::rethrow_exception(*outcome);
}

bool peerIsThisUser(local::socket& socket) {
  // The kernel recorded these credentials when the peer connected, so they do not depend on
  // anything the peer sends.
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
         credentials.uid == ::geteuid();
}

}  // namespace

// Held by shared pointer from the tunnel and its tasks, so a task still winding down has valid
// members after the tunnel object is gone. The phase moves forward only: idle to open to closed,
// or straight from idle to closed.
struct HerdrSshTunnel::State {
  enum class Phase { idle, open, closed };

  State(support::Executor executor_, domain::SshRoute route_, ssh::SshCredential credential_, std::string remote,
        Options options)
      : executor(std::move(executor_)),
        route(std::move(route_)),
        credential(std::move(credential_)),
        remoteSocketPath(std::move(remote)),
        relay(options.relay ? options.relay : ssh::SshExecRelay::make(executor)),
        socketFolder(std::move(options.socketFolder)),
        acceptor(executor) {
    // An explicit callback wins over a given store, and the user's own store is the last resort.
    if (options.onHostKey) {
      onHostKey = std::move(options.onHostKey);
    } else if (options.knownHosts) {
      onHostKey = ssh::knownHostsCheck(std::move(options.knownHosts), route);
    } else {
      // The user's known hosts: a key one tunnel trusted binds the next
      // ones, and the next run. Opened at the first key, so a store that
      // cannot be opened fails the open, not the tunnel's making.
      onHostKey = [route = route](std::string fingerprint, std::string algorithm) -> Task<void> {
        const ssh::HostKeyCallback check =
            ssh::knownHostsCheck(ssh::KnownHostsStore::open(ssh::KnownHostsStore::userFile()), route);
        co_await check(std::move(fingerprint), std::move(algorithm));
      };
    }
  }

  const support::Executor executor;
  const domain::SshRoute route;
  const ssh::SshCredential credential;
  const std::string remoteSocketPath;
  const std::shared_ptr<ssh::SshRelaying> relay;
  const std::optional<std::string> socketFolder;
  ssh::HostKeyCallback onHostKey;

  // The coroutines take this around the phase, the socket path and the connection, and release it
  // before each co_await, so no lock is held while a task is suspended.
  std::mutex lock;
  Phase phase = Phase::idle;
  std::optional<std::string> socketPath;
  local::acceptor acceptor;  // executor only
  // Null until a peer is accepted. Shared, so a copier that is in the middle of a read or write
  // keeps the socket object alive after teardown has let go of it.
  std::shared_ptr<local::socket> connection;
  std::optional<support::TaskHandle<void>> relayToLocalTask;
  std::optional<support::TaskHandle<void>> localToRelayTask;
  std::optional<support::TaskHandle<void>> acceptTask;
};

std::shared_ptr<HerdrSshTunnel> HerdrSshTunnel::make(support::Executor executor, domain::SshRoute route,
                                                     ssh::SshCredential credential, std::string remoteSocketPath,
                                                     Options options) {
  return std::make_shared<HerdrSshTunnel>(std::move(executor), std::move(route), std::move(credential),
                                          std::move(remoteSocketPath), std::move(options));
}

HerdrSshTunnel::HerdrSshTunnel(support::Executor executor, domain::SshRoute route, ssh::SshCredential credential,
                               std::string remoteSocketPath, Options options)
    : state_(std::make_shared<State>(std::move(executor), std::move(route), std::move(credential),
                                     std::move(remoteSocketPath), std::move(options))) {}

HerdrSshTunnel::~HerdrSshTunnel() {
  // Released while still open: its work stops, its relay closes on its own.
  auto state = state_;
  // The destructor may run on any thread, while the acceptor belongs to the executor, so the
  // cleanup is posted there. It captures the state and not the tunnel, which no longer exists by
  // then.
  asio::post(state->executor, [state] {
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
    if (state->connection) state->connection->close(ignored);
    for (auto* task : {&state->relayToLocalTask, &state->localToRelayTask, &state->acceptTask}) {
      if (*task) (*task)->cancel();
    }
    if (state->socketPath) {
      std::error_code removed;
      std::filesystem::remove(*state->socketPath, removed);
    }
    // Closing the relay is a coroutine, which a destructor cannot await, so it runs as a task of
    // its own that holds the relay.
    support::spawn(state->executor, [relay = state->relay]() -> Task<void> { co_await relay->close(); });
  });
}

std::optional<std::string> HerdrSshTunnel::privateRuntimeFolder() {
  // An unset, empty or non-private runtime folder is no failure; the search goes on to the folder
  // under /tmp.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && isPrivateFolder(runtime)) {
    return std::string(runtime);
  }
  const std::string folder = "/tmp/varn-" + std::to_string(::geteuid());
  // An existing folder is accepted here only to be checked next: /tmp is open to every user, so
  // the name may already belong to somebody else. For user id 1000 the folder is "/tmp/varn-1000".
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (!isPrivateFolder(folder)) return std::nullopt;  // someone else's, or opened up: not ours to use
  return folder;
}

bool HerdrSshTunnel::isOpen() const {
  std::lock_guard lock(state_->lock);
  return state_->phase == State::Phase::open;
}

Task<std::string> HerdrSshTunnel::open() {
  auto state = state_;
  {
    // A tunnel that is already open hands back its path without touching the relay again.
    std::lock_guard lock(state->lock);
    if (state->phase == State::Phase::open && state->socketPath) co_return *state->socketPath;
    if (state->phase == State::Phase::closed) tunnelFailed("tunnel already closed; create a new HerdrSshTunnel");
  }
  // A coroutine cannot co_await inside a catch handler, so the message is kept here and the
  // teardown runs after the block.
  std::string failure;
  try {
    auto connecting = state->relay->connect(state->route, state->credential, state->remoteSocketPath, state->onHostKey);
    support::AsyncStream<support::Bytes> inbound = co_await std::move(connecting);
    const std::optional<std::string> folder = state->socketFolder ? state->socketFolder : privateRuntimeFolder();
    if (!folder || !isPrivateFolder(*folder)) tunnelFailed("no private folder for the tunnel's socket");
    // The random part gives each tunnel its own file, so several can share one folder and bind
    // does not meet a leftover name.
    const std::string path = *folder + "/varn-herdr-" + support::Uuid::random().text() + ".sock";
    std::function<void()> listen = [state, path] {
      state->acceptor.open(local());
      // Bind creates the file, and until listen is called a connect to it is refused. Setting the
      // mode between the two means no peer gets in under the wider mode that the umask may have
      // left.
      state->acceptor.bind(local::endpoint(path));
      if (::chmod(path.c_str(), 0600) != 0) tunnelFailed("chmod of the tunnel's socket failed");
      state->acceptor.listen();
      bool closedMeanwhile = false;
      {
        // A close may have run while the relay was connecting. Testing and setting the phase under
        // one lock keeps this step from reopening a tunnel that is already closed.
        std::lock_guard lock(state->lock);
        state->socketPath = path;
        if (state->phase == State::Phase::closed) {
          closedMeanwhile = true;
        } else {
          state->phase = State::Phase::open;
        }
      }
      // The teardown that closed the phase ran before the path was published and could not remove
      // the file, so it is removed here.
      if (closedMeanwhile) {
        boost::system::error_code ignored;
        state->acceptor.close(ignored);
        std::error_code removed;
        std::filesystem::remove(path, removed);
        tunnelFailed("tunnel closed during open");
      }
    };
    co_await onTunnelExecutor(state->executor, std::move(listen));
    auto self = shared_from_this();
    // The captured pointer keeps the tunnel alive for as long as this copy runs.
    state->relayToLocalTask = support::spawn(state->executor, [self, inbound = std::move(inbound)]() mutable -> Task<void> {
      co_await self->relayToLocal(std::move(inbound));
    });
    accept();
    co_return path;
  } catch (const std::exception& error) {
    if (support::isCancellation(error)) throw;
    failure = error.what();
  }
  // This sets the phase to closed, so a failed open is final: the next call is refused and the
  // owner has to make a new tunnel.
  co_await teardown();
  tunnelFailed("ssh tunnel open failed: " + failure);
}

void HerdrSshTunnel::accept() {
  auto state = state_;
  // Waiting for a peer must not keep the tunnel alive, so the loop holds the state and locks the
  // weak pointer once per accepted connection.
  std::weak_ptr<HerdrSshTunnel> weak = weak_from_this();
  state->acceptTask = support::spawn(state->executor, [state, weak]() -> Task<void> {
    for (;;) {
      auto [error, socket] = co_await state->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      // Closing the acceptor completes the pending accept with an error, which is how teardown
      // ends this loop.
      if (error) co_return;
      auto self = weak.lock();
      if (!self) co_return;
      bool attach = false;
      {
        std::lock_guard lock(state->lock);
        // The test and the assignment share one lock, so the first accepted peer takes the single
        // place and teardown cannot slip in between.
        attach = state->phase == State::Phase::open && !state->connection && peerIsThisUser(socket);
        if (attach) state->connection = std::make_shared<local::socket>(std::move(socket));
      }
      if (!attach) {
        // Another user's, a second, or a late connection: cut off at once.
        boost::system::error_code ignored;
        socket.close(ignored);
        continue;
      }
      state->localToRelayTask =
          support::spawn(state->executor, [self]() -> Task<void> { co_await self->localToRelay(); });
    }
  });
}

Task<void> HerdrSshTunnel::relayToLocal(support::AsyncStream<support::Bytes> inbound) {
  auto state = state_;
  for (;;) {
    std::optional<support::Bytes> chunk = co_await inbound.next();
    if (!chunk) break;
    std::shared_ptr<local::socket> connection;
    {
      std::lock_guard lock(state->lock);
      // Looked up again for each chunk, because a peer may attach between two of them; the local
      // copy keeps the socket alive during the write.
      connection = state->connection;
    }
    if (!connection) continue;  // nobody attached yet: herdr's output is dropped
    // async_write completes once the whole chunk is written or an error occurs. The next chunk is
    // taken after that, which keeps the bytes in order.
    auto [error, written] = co_await asio::async_write(*connection, asio::buffer(*chunk), asio::as_tuple(asio::use_awaitable));
    (void)written;
    if (error) break;
  }
  co_await teardown();
}

Task<void> HerdrSshTunnel::localToRelay() {
  auto state = state_;
  std::vector<std::uint8_t> buffer(maxChunkBytes);
  for (;;) {
    std::shared_ptr<local::socket> connection;
    {
      std::lock_guard lock(state->lock);
      if (state->phase != State::Phase::open) break;
      connection = state->connection;
    }
    if (!connection) break;
    auto [error, got] = co_await connection->async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (error || got == 0) break;
    bool sent = true;
    try {
      // Just the bytes read are copied and sent, and the send is awaited before the next read.
      // Order is kept and this loop holds at most one chunk: 150000 waiting bytes take at least
      // three rounds of up to 65536.
      auto sending = state->relay->send(support::Bytes(buffer.begin(), buffer.begin() + got));
      co_await std::move(sending);
    } catch (const std::exception& failure) {
      if (support::isCancellation(failure)) throw;
      sent = false;  // the relay is gone: the tunnel goes with it
    }
    if (!sent) break;
  }
  co_await teardown();
}

Task<void> HerdrSshTunnel::teardown() {
  auto state = state_;
  std::shared_ptr<local::socket> connection;
  std::optional<std::string> path;
  {
    std::lock_guard lock(state->lock);
    // Both copiers and an outside close may arrive here. The first one marks the phase and does
    // the work; later callers return at once, possibly before the first has finished.
    if (state->phase == State::Phase::closed) co_return;
    state->phase = State::Phase::closed;
    connection = std::exchange(state->connection, nullptr);
    path = state->socketPath;
  }
  // The copiers and the accept loop end on their own once the socket, the
  // listener and the relay are closed. The first two are closed on the
  // executor that runs their accept and reads, whoever calls.
  std::function<void()> closeLocal = [state, connection, path] {
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
    if (connection) connection->close(ignored);
    if (path) {
      std::error_code removed;
      std::filesystem::remove(*path, removed);
    }
  };
  co_await onTunnelExecutor(state->executor, std::move(closeLocal));
  co_await state->relay->close();
}

// Closing a tunnel that was not opened yet also marks it closed, so a later open is refused.
Task<void> HerdrSshTunnel::close() { co_await teardown(); }

}  // namespace varn::herdr
