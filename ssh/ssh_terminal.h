#pragma once
// An interactive terminal on another machine: log in to a route, open a
// pseudo-terminal ("xterm-256color", no terminal modes) that runs an
// optional command, stream its output to any number of readers, take
// keystrokes and window-size changes, and report state changes.
//
// Connects and closes carry a generation: a connect that a later connect or
// a close superseded closes its new connection and fails with
// `staleConnect`, changing nothing. The connection is watched while it
// lasts, with or without a pseudo-terminal: when it drops, the transport
// ends (`disconnected` with no reason) if it is still the current one; a
// pseudo-terminal that fails to open, or fails later, ends it with the
// failure's text. Readers of `inbound` and `stateEvents`
// get what happens from the moment they read; each reader's stream buffers
// at most `maxReaderBacklog` values and ends when its reader falls further
// behind.
//
// Thread-safety: every member may be called from any task.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ssh/ssh_transport.h"

namespace varn::ssh {

class SshSession;

class SshTerminal final : public SshTransport, public std::enable_shared_from_this<SshTerminal> {
 public:
  static constexpr std::size_t maxReaderBacklog = 4096;

  static std::shared_ptr<SshTerminal> make(support::Executor executor);

  bool isAlive() const override;
  support::Task<void> connect(domain::SshRoute route, SshCredential credential, HostKeyCallback onHostKey) override;
  support::Task<void> openPty(int columns, int rows, std::optional<std::string> command) override;
  support::AsyncStream<support::Bytes> inbound() override;
  support::Task<void> send(support::Bytes bytes) override;
  support::Task<void> resize(int columns, int rows) override;
  support::Task<void> close() override;
  support::AsyncStream<SshTransportEvent> stateEvents() override;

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
