#include "ssh/ssh_session.h"

#include <libssh/libssh.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <deque>
#include <future>
#include <mutex>

#include "support/actor.h"
#include "support/async_stream.h"
#include "support/task_handle.h"
#include "support/visit.h"

namespace varn::ssh {

namespace asio = boost::asio;
using support::Task;

namespace {

[[noreturn]] void fail(SshTransportError code, std::string detail) { support::raise(code, std::move(detail)); }

// One queued request to the pump, answered once.
struct PumpCommand {
  enum class Kind { write, resize } kind = Kind::write;
  support::Bytes bytes;
  int columns = 0;
  int rows = 0;
  support::StreamContinuation<std::optional<std::string>> done;  // an error text, or none
};

// A descriptor closed when it goes, unless it was handed on.
struct OwnedSocket {
  explicit OwnedSocket(int owned) : fd(owned) {}
  OwnedSocket(OwnedSocket&& other) noexcept : fd(other.release()) {}
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
  OwnedSocket& operator=(OwnedSocket&&) = delete;
  ~OwnedSocket() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }

  int fd = -1;
};

// The time left until `deadline` for poll(2), at least 0.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT32_MAX));
}

// Waits until `fd` has `events` or the deadline passes (false).
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, millisecondsUntil(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// A TCP connection to the route's host and port, non-blocking as libssh
// keeps its own, made before the deadline.
OwnedSocket connectWithin(const std::string& host, std::uint16_t port, std::chrono::steady_clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); error != 0) {
    fail(SshTransportError::connectFailed, "Failed to resolve hostname " + host + " (" + ::gai_strerror(error) + ")");
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  std::string last = "no address";
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    OwnedSocket socket(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                address->ai_protocol));
    if (socket.fd < 0) {
      last = std::strerror(errno);
      continue;
    }
    if (::connect(socket.fd, address->ai_addr, address->ai_addrlen) != 0 && errno != EINPROGRESS) {
      last = std::strerror(errno);
      continue;
    }
    if (!waitFor(socket.fd, POLLOUT, deadline)) {
      fail(SshTransportError::connectFailed, "Timeout connecting to " + host);
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) return socket;
    last = std::strerror(error);
  }
  fail(SshTransportError::connectFailed, "Failed to connect: " + last);
}

// The most a server may send before its version line, in lines of text of
// at most 255 bytes each (RFC 4253, 4.2). libssh bounds each line but not
// their number.
constexpr std::size_t kMaxBytesBeforeVersion = 64 * 1024;
constexpr std::size_t kMaxLineBytes = 255;
constexpr std::string_view kVersionStart = "SSH-";

// Reads and drops the lines a server sends before its version line, so that
// libssh starts at that line: at most kMaxBytesBeforeVersion of them, and
// only until the deadline.
void skipLinesBeforeVersion(int fd, std::chrono::steady_clock::time_point deadline) {
  std::size_t skipped = 0;
  std::size_t line = 0;  // bytes of the line being dropped
  bool lineStart = true;
  std::array<char, 512> peeked{};
  for (;;) {
    if (!waitFor(fd, POLLIN, deadline)) {
      fail(SshTransportError::connectFailed, "Timeout waiting for the server's version line");
    }
    const ssize_t got = ::recv(fd, peeked.data(), peeked.size(), MSG_PEEK);
    if (got == 0) fail(SshTransportError::connectFailed, "The server closed the connection before its version line");
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      fail(SshTransportError::connectFailed, std::string("Socket error: ") + std::strerror(errno));
    }
    const std::string_view data(peeked.data(), static_cast<std::size_t>(got));
    if (lineStart) {
      const std::size_t compared = std::min(data.size(), kVersionStart.size());
      if (data.substr(0, compared) == kVersionStart.substr(0, compared)) {
        if (compared == kVersionStart.size()) return;  // the version line: libssh's from here
        // The start of what may be the version line: wait for more of it.
        ::poll(nullptr, 0, std::min(10, millisecondsUntil(deadline)));
        continue;
      }
    }
    const std::size_t feed = data.find('\n');
    const std::size_t take = feed == std::string_view::npos ? data.size() : feed + 1;
    if (::recv(fd, peeked.data(), take, 0) != static_cast<ssize_t>(take)) {
      fail(SshTransportError::connectFailed, std::string("Socket error: ") + std::strerror(errno));
    }
    skipped += take;
    line += take;
    if (line > kMaxLineBytes + 1) {  // its line feed not counted
      fail(SshTransportError::connectFailed, "The server sent a line of more than " + std::to_string(kMaxLineBytes) +
                                                 " bytes before its version line");
    }
    lineStart = feed != std::string_view::npos;
    if (lineStart) line = 0;
    if (skipped > kMaxBytesBeforeVersion) {
      fail(SshTransportError::connectFailed, "The server sent more than " + std::to_string(kMaxBytesBeforeVersion) +
                                                 " bytes before its version line");
    }
  }
}

}  // namespace

void SshPrivateKeyFree::operator()(ssh_key_struct* key) const { ssh_key_free(key); }

SshPrivateKey importPrivateKey(const credential::Key& key) {
  ssh_key imported = nullptr;
  const char* passphrase = key.passphrase ? key.passphrase->c_str() : nullptr;
  const int status =
      ssh_pki_import_privkey_base64(key.privateKeyOpenSSH.c_str(), passphrase, nullptr, nullptr, &imported);
  SshPrivateKey privateKey(imported);
  if (status != SSH_OK || ssh_key_type(imported) != SSH_KEYTYPE_ED25519) {
    fail(SshTransportError::keyFormatUnsupported, "only OpenSSH ed25519 private keys are supported");
  }
  return privateKey;
}

struct SshSession::Impl {
  Impl(support::Executor caller) : callerExecutor(std::move(caller)) {}
  ~Impl() {
    closing = true;
    pool.join();
    freeSession();
  }

  const support::Executor callerExecutor;
  asio::thread_pool pool{1};
  // Worker thread only.
  ssh_session session = nullptr;
  ssh_channel channel = nullptr;
  // Shared.
  std::atomic<bool> closing = false;
  std::atomic<bool> pumping = false;
  std::mutex commandsLock;
  std::deque<PumpCommand> commands;

  support::Executor worker() { return pool.get_executor(); }

  std::string lastError() const { return session ? ssh_get_error(session) : "no session"; }

  void freeChannel() {
    if (!channel) return;
    ssh_channel_send_eof(channel);
    ssh_channel_close(channel);
    ssh_channel_free(channel);
    channel = nullptr;
  }

  void freeSession() {
    freeChannel();
    if (!session) return;
    ssh_disconnect(session);
    ssh_free(session);
    session = nullptr;
  }

  // Worker: every command queued, answered with `error` (for a pump that ended).
  void failCommands(const std::string& error) {
    std::deque<PumpCommand> pending;
    {
      std::lock_guard lock(commandsLock);
      pending.swap(commands);
    }
    for (auto& command : pending) {
      command.done.yield(std::optional<std::string>(error));
      command.done.finish();
    }
  }

  void pump(ChannelHandlers handlers, bool pty) {
    std::optional<std::string> endError;
    std::vector<char> buffer(64 * 1024);
    while (!closing) {
      std::deque<PumpCommand> batch;
      {
        std::lock_guard lock(commandsLock);
        batch.swap(commands);
      }
      for (auto& command : batch) {
        std::optional<std::string> error;
        if (command.kind == PumpCommand::Kind::write) {
          std::size_t at = 0;
          while (at < command.bytes.size()) {
            const int wrote = ssh_channel_write(channel, command.bytes.data() + at,
                                                static_cast<std::uint32_t>(command.bytes.size() - at));
            if (wrote == SSH_ERROR) {
              error = "write: " + lastError();
              break;
            }
            at += static_cast<std::size_t>(wrote);
          }
        } else if (ssh_channel_change_pty_size(channel, command.columns, command.rows) != SSH_OK) {
          error = "resize: " + lastError();
        }
        command.done.yield(error);
        command.done.finish();
      }
      const int got = ssh_channel_read_timeout(channel, buffer.data(), static_cast<std::uint32_t>(buffer.size()), 0, 20);
      if (got > 0) deliver(handlers.onOutput, support::Bytes(buffer.begin(), buffer.begin() + got));
      if (got == SSH_ERROR) {
        endError = "read: " + lastError();
        break;
      }
      if (!pty) {
        const int err = ssh_channel_read_nonblocking(channel, buffer.data(), static_cast<std::uint32_t>(buffer.size()), 1);
        if (err > 0 && handlers.onError) deliver(handlers.onError, support::Bytes(buffer.begin(), buffer.begin() + err));
      }
      if (got <= 0 && (ssh_channel_is_eof(channel) || !ssh_channel_is_open(channel))) break;
    }
    freeSession();
    pumping = false;
    failCommands(endError.value_or("the channel ended"));
    // The handlers end on the caller's side, after every chunk: what they
    // hold is never released on this thread.
    asio::post(callerExecutor, [handlers = std::move(handlers), endError]() mutable {
      if (handlers.onEnd) handlers.onEnd(endError);
    });
  }

  // Hands a chunk to the caller's side, in order.
  void deliver(const std::function<void(support::Bytes)>& handler, support::Bytes bytes) {
    asio::post(callerExecutor, [handler, bytes = std::move(bytes)]() mutable { handler(std::move(bytes)); });
  }
};

SshSession::SshSession(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

SshSession::~SshSession() { close(); }

bool SshSession::isOpen() const { return !impl_->closing; }

Task<std::shared_ptr<SshSession>> SshSession::open(support::Executor executor, domain::SshRoute route,
                                                    SshCredential credential, HostKeyCallback onHostKey) {
  auto impl = std::make_shared<Impl>(executor);
  auto connecting = support::onExecutor(impl->worker(), [impl, route, credential, onHostKey]() -> Task<void> {
    impl->session = ssh_new();
    if (!impl->session) fail(SshTransportError::connectFailed, "ssh_new");
    long timeout = connectTimeoutSeconds;
    int port = static_cast<int>(route.port);
    int verbosity = SSH_LOG_NOLOG;
    ssh_options_set(impl->session, SSH_OPTIONS_HOST, route.host.c_str());
    ssh_options_set(impl->session, SSH_OPTIONS_PORT, &port);
    ssh_options_set(impl->session, SSH_OPTIONS_USER, route.user.c_str());
    ssh_options_set(impl->session, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_options_set(impl->session, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    // Our own decision about host keys: no ~/.ssh/known_hosts, no config files.
    ssh_options_set(impl->session, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(impl->session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");
    int noConfig = 0;
    ssh_options_set(impl->session, SSH_OPTIONS_PROCESS_CONFIG, &noConfig);
    // The connection and what comes before the server's version line are
    // ours, under one deadline and a byte cap; libssh owns the socket from
    // its connect on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(connectTimeoutSeconds);
    OwnedSocket socket = connectWithin(route.host, route.port, deadline);
    skipLinesBeforeVersion(socket.fd, deadline);
    int fd = socket.fd;
    ssh_options_set(impl->session, SSH_OPTIONS_FD, &fd);
    socket.release();
    if (ssh_connect(impl->session) != SSH_OK) fail(SshTransportError::connectFailed, impl->lastError());

    ssh_key serverKey = nullptr;
    if (ssh_get_server_publickey(impl->session, &serverKey) != SSH_OK) {
      fail(SshTransportError::hostKeyBlobUnavailable, impl->lastError());
    }
    // The key's wire blob, through its Base64 form (libssh's public face).
    char* base64 = nullptr;
    const int exported = ssh_pki_export_pubkey_base64(serverKey, &base64);
    ssh_key_free(serverKey);
    std::string exportedText;
    if (exported == SSH_OK && base64) exportedText = base64;
    if (base64) ssh_string_free_char(base64);
    const SshHostKeyIdentity identity = SshHostKeyIdentity::ofBase64(exportedText);
    // The decision runs on the caller's executor; the handshake waits here.
    std::promise<void> decided;
    auto decision = decided.get_future();
    support::spawn(impl->callerExecutor, [onHostKey, identity, &decided]() -> Task<void> {
      try {
        co_await onHostKey(identity.fingerprint, identity.algorithm);
        decided.set_value();
      } catch (...) {
        decided.set_exception(std::current_exception());
      }
    });
    decision.get();

    const int authenticated = std::visit(
        support::Overloaded{
            [&](const credential::Password& password) {
              return ssh_userauth_password(impl->session, nullptr, password.password.c_str());
            },
            [&](const credential::Key& key) {
              const SshPrivateKey privateKey = importPrivateKey(key);
              return ssh_userauth_publickey(impl->session, nullptr, privateKey.get());
            }},
        credential);
    if (authenticated != SSH_AUTH_SUCCESS) {
      fail(SshTransportError::authenticationFailed, "the server refused " + std::string(describe(credential)) +
                                                        " authentication for " + route.user);
    }
    co_return;
  });
  std::exception_ptr failure;
  try {
    co_await std::move(connecting);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    auto freeing = support::onExecutor(impl->worker(), [impl]() -> Task<void> {
      impl->freeSession();
      co_return;
    });
    co_await std::move(freeing);
    std::rethrow_exception(failure);
  }
  co_return std::make_shared<SshSession>(impl);
}

Task<std::string> SshSession::runToEnd(std::string command, std::size_t maxBytes) {
  auto impl = impl_;
  auto running = support::onExecutor(impl->worker(), [impl, command, maxBytes]() -> Task<std::string> {
    if (!impl->session || impl->closing) fail(SshTransportError::notConnected, "");
    ssh_channel channel = ssh_channel_new(impl->session);
    if (!channel || ssh_channel_open_session(channel) != SSH_OK ||
        ssh_channel_request_exec(channel, command.c_str()) != SSH_OK) {
      const std::string error = impl->lastError();
      if (channel) ssh_channel_free(channel);
      fail(SshTransportError::channelFailed, error);
    }
    std::string output;
    std::vector<char> buffer(16 * 1024);
    for (;;) {
      const int got = ssh_channel_read(channel, buffer.data(), static_cast<std::uint32_t>(buffer.size()), 0);
      if (got == SSH_ERROR) {
        const std::string error = impl->lastError();
        ssh_channel_free(channel);
        fail(SshTransportError::channelFailed, error);
      }
      if (got == 0) break;
      if (output.size() + static_cast<std::size_t>(got) > maxBytes) {
        ssh_channel_free(channel);
        fail(SshTransportError::channelFailed, "output larger than " + std::to_string(maxBytes) + " bytes");
      }
      output.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ssh_channel_send_eof(channel);
    ssh_channel_close(channel);
    ssh_channel_free(channel);
    co_return output;
  });
  co_return co_await std::move(running);
}

Task<void> SshSession::startChannel(ChannelSpec spec, ChannelHandlers handlers) {
  auto impl = impl_;
  auto starting = support::onExecutor(impl->worker(), [impl, spec]() -> Task<void> {
    if (!impl->session || impl->closing || impl->channel) fail(SshTransportError::notConnected, "");
    impl->channel = ssh_channel_new(impl->session);
    bool ok = impl->channel && ssh_channel_open_session(impl->channel) == SSH_OK;
    if (ok && spec.pty) {
      ok = ssh_channel_request_pty_size(impl->channel, "xterm-256color", spec.columns, spec.rows) == SSH_OK &&
           ssh_channel_request_shell(impl->channel) == SSH_OK;
      if (ok && !spec.command.empty()) {
        const std::string line = spec.command + "\n";
        ok = ssh_channel_write(impl->channel, line.data(), static_cast<std::uint32_t>(line.size())) ==
             static_cast<int>(line.size());
      }
    } else if (ok) {
      ok = ssh_channel_request_exec(impl->channel, spec.command.c_str()) == SSH_OK;
    }
    if (!ok) {
      const std::string error = impl->lastError();
      if (impl->channel) ssh_channel_free(impl->channel);
      impl->channel = nullptr;
      fail(SshTransportError::channelFailed, error);
    }
    impl->pumping = true;
    co_return;
  });
  co_await std::move(starting);
  // The pump holds the state by address: the session joins the worker before
  // it goes, so the state is never released on the worker's own thread.
  Impl* state = impl.get();
  asio::post(impl->pool, [state, handlers = std::move(handlers), pty = spec.pty]() mutable {
    state->pump(std::move(handlers), pty);
  });
}

namespace {

Task<void> queueCommand(const std::shared_ptr<SshSession::Impl>& impl, PumpCommand command) {
  auto [stream, continuation] = support::makeAsyncStream<std::optional<std::string>>(support::StreamBuffering::unbounded());
  command.done = continuation;
  {
    std::lock_guard lock(impl->commandsLock);
    if (!impl->pumping || impl->closing) fail(SshTransportError::notConnected, "");
    impl->commands.push_back(std::move(command));
  }
  std::optional<std::optional<std::string>> outcome = co_await stream.next();
  if (!outcome) fail(SshTransportError::notConnected, "");
  if (*outcome) fail(SshTransportError::notConnected, **outcome);
}

}  // namespace

Task<void> SshSession::write(support::Bytes bytes) {
  PumpCommand command;
  command.kind = PumpCommand::Kind::write;
  command.bytes = std::move(bytes);
  co_await queueCommand(impl_, std::move(command));
}

Task<void> SshSession::resize(int columns, int rows) {
  PumpCommand command;
  command.kind = PumpCommand::Kind::resize;
  command.columns = columns;
  command.rows = rows;
  co_await queueCommand(impl_, std::move(command));
}

void SshSession::close() {
  if (impl_->closing.exchange(true)) return;
  // Without a pump, the worker frees the session itself.
  Impl* state = impl_.get();
  asio::post(impl_->pool, [state] {
    if (!state->pumping) state->freeSession();
  });
}

}  // namespace varn::ssh
