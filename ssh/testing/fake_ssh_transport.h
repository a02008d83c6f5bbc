#pragma once
// A scripted SSH transport for the tests of its users: no network, every
// call recorded. `connect` shows `onHostKey` a simulated key and, when the
// callback accepts it, is connected; `openPty`, `send` and `resize` only
// record; `close` ends it. The test feeds output with `injectInbound` and
// drops the connection with `simulateDisconnect`. Each ending sends
// `disconnected` once: after the first, later endings only record.
//
// Thread-safety: every member may be called from any task.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ssh/ssh_transport.h"

namespace varn::ssh::testing {

struct ConnectRecord {
  domain::SshRoute route;
  SshCredential credential;
  friend bool operator==(const ConnectRecord&, const ConnectRecord&) = default;
};

struct PtyRequest {
  int columns = 0;
  int rows = 0;
  std::optional<std::string> command;
  friend bool operator==(const PtyRequest&, const PtyRequest&) = default;
};

class FakeSshTransport final : public SshTransport {
 public:
  static constexpr const char* simulatedFingerprint = "SHA256:fake-simulated-host-key";
  static constexpr std::size_t maxReaderBacklog = 4096;

  FakeSshTransport();

  bool isAlive() const override;
  support::Task<void> connect(domain::SshRoute route, SshCredential credential, HostKeyCallback onHostKey) override;
  support::Task<void> openPty(int columns, int rows, std::optional<std::string> command) override;
  support::AsyncStream<support::Bytes> inbound() override;
  support::Task<void> send(support::Bytes bytes) override;
  support::Task<void> resize(int columns, int rows) override;
  support::Task<void> close() override;
  support::AsyncStream<SshTransportEvent> stateEvents() override;

  void injectInbound(support::Bytes bytes);
  void simulateDisconnect(std::optional<std::string> reason);

  std::vector<ConnectRecord> recordedConnects() const;
  std::vector<support::Bytes> recordedSends() const;
  std::vector<PtyRequest> recordedPtyRequests() const;
  std::vector<std::pair<int, int>> recordedResizes() const;
  int closeCount() const;

 private:
  // Not alive any more; `disconnected` with `reason` unless already ended.
  void end(std::optional<std::string> reason);

  mutable std::mutex lock_;
  std::vector<ConnectRecord> connects_;
  std::vector<support::Bytes> sends_;
  std::vector<PtyRequest> ptyRequests_;
  std::vector<std::pair<int, int>> resizes_;
  int closeCount_ = 0;
  bool alive_ = false;
  bool ended_ = false;
  const std::shared_ptr<BroadcastStream<support::Bytes>> inbound_;
  const std::shared_ptr<BroadcastStream<SshTransportEvent>> states_;
};

}  // namespace varn::ssh::testing
