#pragma once
// An interactive terminal on another machine: log in to a route, open a
// pseudo-terminal ("xterm-256color", no terminal modes) that runs an
// optional command, stream its output to any number of readers, take
// keystrokes and window-size changes, and report state changes.
//
// Connects and closes carry a generation: a connect that a later connect or
// a close superseded closes its new connection and fails with
// `staleConnect`, changing nothing. Readers of `inbound` and `stateEvents`
// get what happens from the moment they read; each reader's stream buffers
// at most `maxReaderBacklog` values and ends when its reader falls further
// behind.
//
// Thread-safety: every member may be called from any task.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "domain/host_record.h"
#include "ssh/ssh_credential.h"
#include "ssh/ssh_known_hosts.h"
#include "support/async_stream.h"
#include "support/bytes.h"
#include "support/task.h"
#include "support/uuid.h"

namespace varn::ssh {

class SshSession;

// One producer fanned out to many readers.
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

class SshTerminal : public std::enable_shared_from_this<SshTerminal> {
 public:
  static constexpr std::size_t maxReaderBacklog = 4096;

  static std::shared_ptr<SshTerminal> make(support::Executor executor);

  bool isAlive() const;
  support::Task<void> connect(domain::SshRoute route, SshCredential credential, HostKeyCallback onHostKey);
  support::Task<void> openPty(int columns, int rows, std::optional<std::string> command);
  support::AsyncStream<support::Bytes> inbound();
  support::Task<void> send(support::Bytes bytes);
  support::Task<void> resize(int columns, int rows);
  support::Task<void> close();
  support::AsyncStream<SshTransportEvent> stateEvents();

  explicit SshTerminal(support::Executor executor);
  ~SshTerminal();

 private:
  enum class Phase { idle, connecting, connected, ended };
  void markEnded(std::optional<std::string> reason, std::optional<std::int64_t> generation);

  const support::Executor executor_;
  mutable std::mutex lock_;
  std::int64_t generation_ = 0;
  Phase phase_ = Phase::idle;
  bool ptyOpen_ = false;
  std::shared_ptr<SshSession> session_;
  const std::shared_ptr<BroadcastStream<support::Bytes>> inbound_;
  const std::shared_ptr<BroadcastStream<SshTransportEvent>> states_;
};

}  // namespace varn::ssh
