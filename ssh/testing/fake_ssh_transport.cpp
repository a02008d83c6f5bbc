/*
 * Stands in for a real SSH transport by keeping its state in memory and recording the calls made
 * on it. connect asks the host-key callback first and becomes alive only if that returns; close, a
 * refused key and simulateDisconnect run through end. Test code pushes output and drops in from
 * one side and reads the records from the other, with lock_ guarding the flags and records. Events
 * and output go out through broadcast streams, after lock_ is released.
 */
#include "ssh/testing/fake_ssh_transport.h"

namespace varn::ssh::testing {

using support::Task;

FakeSshTransport::FakeSshTransport()
    : inbound_(std::make_shared<BroadcastStream<support::Bytes>>(maxReaderBacklog)),
      states_(std::make_shared<BroadcastStream<SshTransportEvent>>(maxReaderBacklog)) {}

bool FakeSshTransport::isAlive() const {
  std::lock_guard lock(lock_);
  return alive_;
}

void FakeSshTransport::end(std::optional<std::string> reason) {
  bool due = false;
  {
    std::lock_guard lock(lock_);
    alive_ = false;
    // The flag and due are set together under the lock, so of two endings at once only one sends
    // the event. connect does not clear ended_, so an ending after a reconnect changes alive_
    // alone.
    if (!ended_) ended_ = due = true;
  }
  if (due) states_->yield(SshTransportEvent{SshTransportEvent::Disconnected{std::move(reason)}});
}

Task<void> FakeSshTransport::connect(domain::SshRoute route, SshCredential credential, HostKeyCallback onHostKey) {
  std::exception_ptr refused;
  std::string reason;
  try {
    // Awaited without the lock, so the callback may itself call this transport.
    co_await onHostKey(simulatedFingerprint, "ssh-ed25519");
  } catch (const std::exception& error) {
    refused = std::current_exception();
    reason = error.what();
  }
  // A refused connect is not added to connects_; it shows only as the event and the exception.
  if (refused) {
    end(reason);
    std::rethrow_exception(refused);
  }
  {
    std::lock_guard lock(lock_);
    connects_.push_back({std::move(route), std::move(credential)});
    alive_ = true;
  }
  states_->yield(SshTransportEvent{SshTransportEvent::Connected{}});
}

Task<void> FakeSshTransport::openPty(int columns, int rows, std::optional<std::string> command) {
  std::lock_guard lock(lock_);
  // Recorded whether or not connect has run, where SshTerminal would throw notConnected.
  ptyRequests_.push_back({columns, rows, std::move(command)});
  co_return;
}

support::AsyncStream<support::Bytes> FakeSshTransport::inbound() { return inbound_->stream(); }
support::AsyncStream<SshTransportEvent> FakeSshTransport::stateEvents() { return states_->stream(); }

Task<void> FakeSshTransport::send(support::Bytes bytes) {
  std::lock_guard lock(lock_);
  sends_.push_back(std::move(bytes));
  co_return;
}

Task<void> FakeSshTransport::resize(int columns, int rows) {
  std::lock_guard lock(lock_);
  resizes_.emplace_back(columns, rows);
  co_return;
}

Task<void> FakeSshTransport::close() {
  {
    std::lock_guard lock(lock_);
    // Counts calls, not endings: two closes give 2 but one Disconnected.
    ++closeCount_;
  }
  end(std::nullopt);
  co_return;
}

// Reaches only the streams already taken from inbound(); bytes injected earlier are not kept for
// later readers.
void FakeSshTransport::injectInbound(support::Bytes bytes) { inbound_->yield(bytes); }
void FakeSshTransport::simulateDisconnect(std::optional<std::string> reason) { end(std::move(reason)); }

std::vector<ConnectRecord> FakeSshTransport::recordedConnects() const {
  std::lock_guard lock(lock_);
  return connects_;
}
std::vector<support::Bytes> FakeSshTransport::recordedSends() const {
  std::lock_guard lock(lock_);
  return sends_;
}
std::vector<PtyRequest> FakeSshTransport::recordedPtyRequests() const {
  std::lock_guard lock(lock_);
  return ptyRequests_;
}
std::vector<std::pair<int, int>> FakeSshTransport::recordedResizes() const {
  std::lock_guard lock(lock_);
  return resizes_;
}
int FakeSshTransport::closeCount() const {
  std::lock_guard lock(lock_);
  return closeCount_;
}

}  // namespace varn::ssh::testing
