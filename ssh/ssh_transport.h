#pragma once
// An interactive terminal on another machine, as its users see it: log in to
// a route, open a pseudo-terminal that runs an optional command, read its
// output, type into it, resize it, and follow the connection's state.
// `SshTerminal` (ssh_terminal.h) is the transport over libssh;
// `testing::FakeSshTransport` (ssh/testing/) a scripted one for the tests of
// its users.
//
// State events: `connected` once a connect completes; `disconnected` once
// when the transport ends (closed, a connect failed, the connection dropped,
// the pseudo-terminal ended or failed), with the failure's text when there
// was one. A later connect starts over.
//
// Thread-safety: every member may be called from any task.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "domain/host_record.h"
#include "ssh/ssh_credential.h"
#include "ssh/ssh_known_hosts.h"
#include "support/async_stream.h"
#include "support/bytes.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::ssh {

// One producer fanned out to many readers. Each reader's stream buffers at
// most `backlog` values and ends when its reader falls further behind.
template <class T>
class BroadcastStream : public std::enable_shared_from_this<BroadcastStream<T>> {
 public:
  explicit BroadcastStream(std::size_t backlog) : backlog_(backlog) {}
  ~BroadcastStream() { finishAll(); }
  support::AsyncStream<T> stream() {
    auto [stream, continuation] = support::makeAsyncStream<T>(support::StreamBuffering::oldest(backlog_));
    const support::Uuid id = support::Uuid::random();
    continuation.setOnTermination([weak = this->weak_from_this(), id](support::StreamTermination) {
      if (auto self = weak.lock()) {
        std::lock_guard lock(self->lock_);
        self->readers_.erase(id);
      }
    });
    std::lock_guard lock(lock_);
    readers_.emplace(id, continuation);
    return std::move(stream);
  }
  void yield(const T& value) {
    std::vector<support::StreamContinuation<T>> targets;
    {
      std::lock_guard lock(lock_);
      for (const auto& [id, continuation] : readers_) targets.push_back(continuation);
    }
    for (auto& continuation : targets) {
      if (std::holds_alternative<support::YieldDropped<T>>(continuation.yield(value))) continuation.finish();
    }
  }
  void finishAll() {
    std::map<support::Uuid, support::StreamContinuation<T>> taken;
    {
      std::lock_guard lock(lock_);
      taken.swap(readers_);
    }
    for (auto& [id, continuation] : taken) continuation.finish();
  }

 private:
  const std::size_t backlog_;
  std::mutex lock_;
  std::map<support::Uuid, support::StreamContinuation<T>> readers_;
};

struct SshTransportEvent {
  struct Connected {
    friend bool operator==(const Connected&, const Connected&) = default;
  };
  struct Disconnected {
    std::optional<std::string> reason;
    friend bool operator==(const Disconnected&, const Disconnected&) = default;
  };
  std::variant<Disconnected, Connected> value;
  friend bool operator==(const SshTransportEvent&, const SshTransportEvent&) = default;
};

class SshTransport {
 public:
  virtual ~SshTransport() = default;

  // True while connected.
  virtual bool isAlive() const = 0;
  // Logs in to the route's host and port as its user; `onHostKey` decides
  // about the server's key (a throw refuses it and fails the connect).
  virtual support::Task<void> connect(domain::SshRoute route, SshCredential credential, HostKeyCallback onHostKey) = 0;
  // Opens a pseudo-terminal of `columns` by `rows` cells; `command`, when
  // given, is typed into its shell with a line feed. Throws `notConnected`
  // without a connection.
  virtual support::Task<void> openPty(int columns, int rows, std::optional<std::string> command) = 0;
  // The terminal's output from the moment of reading on.
  virtual support::AsyncStream<support::Bytes> inbound() = 0;
  // Throw `ptyNotOpen` while connected without a pseudo-terminal,
  // `notConnected` otherwise.
  virtual support::Task<void> send(support::Bytes bytes) = 0;
  virtual support::Task<void> resize(int columns, int rows) = 0;
  // Ends the transport; never throws.
  virtual support::Task<void> close() = 0;
  // The state events from the moment of reading on.
  virtual support::AsyncStream<SshTransportEvent> stateEvents() = 0;
};

}  // namespace varn::ssh
