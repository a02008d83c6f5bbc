#pragma once
// A Unix socket on another machine, reached over one SSH connection: a short
// probe script asks the remote shell whether the socket exists and whether
// `nc` (with Unix sockets) or `socat` is there, then `nc -U <path>` or
// `socat - UNIX-CONNECT:<path>` runs on an exec channel. Bytes handed to
// `send` go to its standard input, its standard output is the inbound
// stream. One instance serves one connection; reconnecting takes a new one.
//
// The inbound stream buffers at most `maxInboundBacklog` chunks; a relay
// whose reader falls further behind ends (its failure detail says so) rather
// than holding more. The standard-error tail kept for the failure detail is
// at most 2048 bytes; the probe's output at most 64 KiB.
//
// Thread-safety: `send` and `close` may be called from any task while the
// stream is read. The host-key callback decides about the server's key.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "domain/host_record.h"
#include "ssh/ssh_credential.h"
#include "ssh/ssh_known_hosts.h"
#include "support/async_stream.h"
#include "support/bytes.h"
#include "support/enum_names.h"
#include "support/task.h"

namespace varn::ssh {

class SshSession;

VARN_ENUM(SshRelayError, relayFailed, notConnected)

class SshRelaying {
 public:
  virtual ~SshRelaying() = default;
  virtual support::Task<support::AsyncStream<support::Bytes>> connect(domain::SshRoute route, SshCredential credential,
                                                                      std::string remoteSocketPath,
                                                                      HostKeyCallback onHostKey) = 0;
  virtual support::Task<void> send(support::Bytes bytes) = 0;
  virtual support::Task<void> close() = 0;
};

class SshExecRelay final : public SshRelaying, public std::enable_shared_from_this<SshExecRelay> {
 public:
  static constexpr std::size_t maxInboundBacklog = 4096;
  static constexpr std::size_t stderrTailBytes = 2048;
  static constexpr std::size_t maxProbeBytes = 64 * 1024;
  static constexpr std::string_view socketRelayProbeBody =
      "if [ ! -S \"$DRP\" ]; then echo TOLM_NOSOCK; elif command -v nc >/dev/null 2>&1 && (nc -h 2>&1 || true) | "
      "grep -qi 'unix'; then echo TOLM_NC; elif command -v socat >/dev/null 2>&1; then echo TOLM_SOCAT; else echo "
      "TOLM_NONE; fi";

  enum class ProbeOutcome { netcat, socat, socketMissing, noRelayTool };
  static std::string_view nameOf(ProbeOutcome outcome);
  static ProbeOutcome parseProbeOutput(std::string_view output);
  static std::string shellSingleQuoted(std::string_view text);
  static std::optional<std::string> relayCommand(std::string_view socketPath, ProbeOutcome outcome);
  static std::string probeCommand(std::string_view socketPath);

  // `relayCommand`: run as it stands instead of probing.
  static std::shared_ptr<SshExecRelay> make(support::Executor executor, std::optional<std::string> relayCommand = {});

  support::Task<support::AsyncStream<support::Bytes>> connect(domain::SshRoute route, SshCredential credential,
                                                              std::string remoteSocketPath,
                                                              HostKeyCallback onHostKey) override;
  support::Task<void> send(support::Bytes bytes) override;
  support::Task<void> close() override;
  std::optional<std::string> failureDetail() const;

  SshExecRelay(support::Executor executor, std::optional<std::string> relayCommand);
  ~SshExecRelay() override;

 private:
  enum class Phase { idle, connecting, relay, ended };
  // Under the lock: ends the relay (once), recording the first detail; the
  // stream's producing end to finish outside the lock.
  std::optional<support::StreamContinuation<support::Bytes>> markEndedLocked(std::optional<std::string> detail);
  void endWith(std::optional<std::string> detail);

  const support::Executor executor_;
  const std::optional<std::string> relayCommandOverride_;
  mutable std::mutex lock_;
  Phase phase_ = Phase::idle;
  std::shared_ptr<SshSession> session_;
  std::optional<support::StreamContinuation<support::Bytes>> continuation_;
  std::optional<std::string> failureDetail_;
  std::string stderrTail_;
};

}  // namespace varn::ssh
