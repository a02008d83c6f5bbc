#include "ssh/ssh_exec_relay.h"

#include "ssh/ssh_session.h"
#include "support/utf8.h"

namespace varn::ssh {

namespace {

using support::Task;

[[noreturn]] void relayFailed(std::string detail) { support::raise(SshRelayError::relayFailed, std::move(detail)); }

std::string descriptionOf(const std::exception& error) { return error.what(); }

}  // namespace

std::string_view SshExecRelay::nameOf(ProbeOutcome outcome) {
  switch (outcome) {
    case ProbeOutcome::netcat: return "netcat";
    case ProbeOutcome::socat: return "socat";
    case ProbeOutcome::socketMissing: return "socketMissing";
    case ProbeOutcome::noRelayTool: return "noRelayTool";
  }
  return "noRelayTool";
}

SshExecRelay::ProbeOutcome SshExecRelay::parseProbeOutput(std::string_view output) {
  const std::string text = support::sanitizeUtf8(output);
  if (text.find("TOLM_NOSOCK") != std::string::npos) return ProbeOutcome::socketMissing;
  if (text.find("TOLM_NC") != std::string::npos) return ProbeOutcome::netcat;
  if (text.find("TOLM_SOCAT") != std::string::npos) return ProbeOutcome::socat;
  return ProbeOutcome::noRelayTool;
}

std::string SshExecRelay::shellSingleQuoted(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted += "'";
  return quoted;
}

std::optional<std::string> SshExecRelay::relayCommand(std::string_view socketPath, ProbeOutcome outcome) {
  switch (outcome) {
    case ProbeOutcome::netcat: return "nc -U " + shellSingleQuoted(socketPath);
    case ProbeOutcome::socat: return "socat - UNIX-CONNECT:" + shellSingleQuoted(socketPath);
    case ProbeOutcome::socketMissing:
    case ProbeOutcome::noRelayTool: return std::nullopt;
  }
  return std::nullopt;
}

std::string SshExecRelay::probeCommand(std::string_view socketPath) {
  return "DRP=" + shellSingleQuoted(socketPath) + "; " + std::string(socketRelayProbeBody);
}

std::shared_ptr<SshExecRelay> SshExecRelay::make(support::Executor executor, std::optional<std::string> relayCommand) {
  return std::make_shared<SshExecRelay>(std::move(executor), std::move(relayCommand));
}

SshExecRelay::SshExecRelay(support::Executor executor, std::optional<std::string> relayCommand)
    : executor_(std::move(executor)), relayCommandOverride_(std::move(relayCommand)) {}

SshExecRelay::~SshExecRelay() {
  if (session_) session_->close();
  if (continuation_) continuation_->finish();
}

std::optional<std::string> SshExecRelay::failureDetail() const {
  std::lock_guard lock(lock_);
  return failureDetail_;
}

std::optional<support::StreamContinuation<support::Bytes>> SshExecRelay::markEndedLocked(std::optional<std::string> detail) {
  if (phase_ == Phase::ended) return std::nullopt;
  phase_ = Phase::ended;
  if (!failureDetail_ && detail && !detail->empty()) failureDetail_ = std::move(detail);
  return std::exchange(continuation_, std::nullopt);
}

void SshExecRelay::endWith(std::optional<std::string> detail) {
  std::optional<support::StreamContinuation<support::Bytes>> taken;
  std::shared_ptr<SshSession> session;
  {
    std::lock_guard lock(lock_);
    taken = markEndedLocked(std::move(detail));
    session = std::exchange(session_, nullptr);
  }
  if (session) session->close();
  if (taken) taken->finish();
}

Task<support::AsyncStream<support::Bytes>> SshExecRelay::connect(domain::SshRoute route, SshCredential credential,
                                                                 std::string remoteSocketPath,
                                                                 HostKeyCallback onHostKey) {
  {
    std::lock_guard lock(lock_);
    if (phase_ != Phase::idle) relayFailed("relay instance already used (create a new SshExecRelay to reconnect)");
    phase_ = Phase::connecting;
  }
  try {
    std::shared_ptr<SshSession> session =
        co_await SshSession::open(executor_, route, std::move(credential), std::move(onHostKey));
    {
      std::lock_guard lock(lock_);
      if (phase_ == Phase::ended) {
        session->close();
        relayFailed(failureDetail_.value_or("relay closed during connect"));
      }
      session_ = session;
    }
    std::string command;
    if (relayCommandOverride_) {
      command = *relayCommandOverride_;
    } else {
      std::string output;
      try {
        output = co_await session->runToEnd(probeCommand(remoteSocketPath), maxProbeBytes);
      } catch (const support::Error& error) {
        relayFailed("relay probe failed: " + std::string(error.what()));
      }
      const ProbeOutcome outcome = parseProbeOutput(output);
      const auto chosen = relayCommand(remoteSocketPath, outcome);
      if (!chosen) {
        relayFailed("unix socket relay unavailable (outcome: " + std::string(nameOf(outcome)) + "; path: " +
                    remoteSocketPath + ")");
      }
      command = *chosen;
    }
    auto [stream, continuation] = support::makeAsyncStream<support::Bytes>(support::StreamBuffering::oldest(maxInboundBacklog));
    {
      std::lock_guard lock(lock_);
      if (phase_ == Phase::ended) relayFailed(failureDetail_.value_or("relay ended during startup"));
      continuation_ = continuation;
    }
    std::weak_ptr<SshExecRelay> weak = weak_from_this();
    SshSession::ChannelHandlers handlers;
    handlers.onOutput = [weak](support::Bytes bytes) {
      auto self = weak.lock();
      if (!self) return;
      std::optional<support::StreamContinuation<support::Bytes>> target;
      {
        std::lock_guard lock(self->lock_);
        target = self->continuation_;
      }
      if (target && std::holds_alternative<support::YieldDropped<support::Bytes>>(target->yield(std::move(bytes)))) {
        self->endWith("the relay's reader fell behind by " + std::to_string(maxInboundBacklog) + " chunks");
      }
    };
    handlers.onError = [weak](support::Bytes bytes) {
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard lock(self->lock_);
      self->stderrTail_.append(bytes.begin(), bytes.end());
      if (self->stderrTail_.size() > stderrTailBytes) self->stderrTail_.erase(0, self->stderrTail_.size() - stderrTailBytes);
    };
    handlers.onEnd = [weak](std::optional<std::string> error) {
      auto self = weak.lock();
      if (!self) return;
      std::string tail;
      {
        std::lock_guard lock(self->lock_);
        tail = self->stderrTail_;
      }
      const bool readable = support::isValidUtf8(tail);
      std::optional<std::string> detail;
      if (error) {
        detail = *error + (readable && !tail.empty() ? " | stderr: " + tail : "");
      } else if (readable && !tail.empty()) {
        detail = tail;
      }
      self->endWith(std::move(detail));
    };
    SshSession::ChannelSpec spec;
    spec.command = command;
    co_await session->startChannel(spec, std::move(handlers));
    {
      std::lock_guard lock(lock_);
      if (phase_ == Phase::ended) relayFailed(failureDetail_.value_or("relay ended during startup"));
      phase_ = Phase::relay;
    }
    co_return std::move(stream);
  } catch (const std::exception& error) {
    if (!support::isCancellation(error)) {
      endWith(descriptionOf(error));
    } else {
      endWith(std::nullopt);
    }
    throw;
  }
}

Task<void> SshExecRelay::send(support::Bytes bytes) {
  std::shared_ptr<SshSession> session;
  {
    std::lock_guard lock(lock_);
    if (phase_ != Phase::relay || !session_) support::raise(SshRelayError::notConnected);
    session = session_;
  }
  co_await session->write(std::move(bytes));
}

Task<void> SshExecRelay::close() {
  endWith(std::nullopt);
  co_return;
}

}  // namespace varn::ssh
