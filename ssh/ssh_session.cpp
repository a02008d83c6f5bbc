#include "ssh/ssh_session.h"

#include <libssh/libssh.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <deque>
#include <future>
#include <mutex>

#include "ssh/ssh_socket.h"
#include "support/actor.h"
#include "support/async_stream.h"
#include "support/task_handle.h"
#include "support/task_strand.h"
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
  Impl(support::Executor caller) : callerExecutor(caller), deliveries(support::taskStrand(caller)) {}
  ~Impl() {
    closing = true;
    asio::post(pool, [this] { watch.cancel(); });
    pool.join();
    freeSession();
  }

  const support::Executor callerExecutor;
  // The caller's executor may run handlers on several threads: chunks and
  // the end go through one strand over it, so they arrive in order.
  const support::Executor deliveries;
  asio::thread_pool pool{1};
  // Worker thread only.
  ssh_session session = nullptr;
  ssh_channel channel = nullptr;
  asio::steady_timer watch{pool.get_executor()};
  // Shared.
  std::atomic<bool> closing = false;
  std::atomic<bool> pumping = false;
  std::mutex commandsLock;
  std::deque<PumpCommand> commands;
  std::mutex closedLock;
  bool closed = false;  // the connection has ended and `onClosed` was told
  std::function<void()> onClosed;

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

  // Tells `onClosed` once, on the caller's side, after what was delivered.
  void notifyClosed() {
    std::function<void()> handler;
    {
      std::lock_guard lock(closedLock);
      if (closed) return;
      closed = true;
      handler = std::move(onClosed);
    }
    if (handler) asio::post(deliveries, std::move(handler));
  }

  // Worker: looks at an idle connection every `watchInterval` until it ends.
  // A channel's pump reads the connection itself and sees its end.
  void armWatch() {
    watch.expires_after(SshSession::watchInterval);
    watch.async_wait([this](const boost::system::error_code& error) {
      if (error || closing || !session) return;
      if (!pumping && peerHasGone()) {
        closing = true;
        freeSession();
        notifyClosed();
        return;
      }
      armWatch();
    });
  }

  // Worker: whether the server ended the connection (its end closed or
  // reset, or libssh saw it go). Reads nothing: a packet that waits (a
  // global request) is left to libssh's next read.
  bool peerHasGone() const {
    if (!ssh_is_connected(session)) return true;
    pollfd watched{ssh_get_fd(session), POLLRDHUP, 0};
    if (watched.fd < 0) return true;
    if (::poll(&watched, 1, 0) <= 0) return false;
    return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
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
    asio::post(deliveries, [handlers = std::move(handlers), endError]() mutable {
      if (handlers.onEnd) handlers.onEnd(endError);
    });
    notifyClosed();
  }

  // Hands a chunk to the caller's side, in order.
  void deliver(const std::function<void(support::Bytes)>& handler, support::Bytes bytes) {
    asio::post(deliveries, [handler, bytes = std::move(bytes)]() mutable { handler(std::move(bytes)); });
  }
};

SshSession::SshSession(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

SshSession::~SshSession() { close(); }

bool SshSession::isOpen() const { return !impl_->closing; }

void SshSession::onClosed(std::function<void()> handler) {
  {
    std::lock_guard lock(impl_->closedLock);
    if (!impl_->closed) {
      impl_->onClosed = std::move(handler);
      return;
    }
  }
  asio::post(impl_->deliveries, std::move(handler));
}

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
    skipLinesBeforeVersion(socket.fd(), deadline);
    int fd = socket.fd();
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
    impl->armWatch();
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
    state->watch.cancel();
    if (state->pumping) return;  // the pump ends, and tells
    state->freeSession();
    state->notifyClosed();
  });
}

}  // namespace varn::ssh
