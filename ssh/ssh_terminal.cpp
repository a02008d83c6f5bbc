/*
 * Runs one interactive terminal over an SshSession and tells readers about its output and state.
 * connect opens a session and installs it, openPty starts a channel on it whose handlers feed the
 * inbound stream, and send and resize pass through to it. Endings of different kinds meet in
 * markEnded, which moves the phase to ended, detaches the session and sends Disconnected. The
 * phase, generation and session are shared under lock_, which is held for short sections and let
 * go before a co_await or a call into the session.
 */
#include "ssh/ssh_terminal.h"

#include "ssh/ssh_session.h"

namespace varn::ssh {

namespace {

using support::Task;

}  // namespace

// The object must be owned by a shared_ptr, because connect and openPty hand out weak_from_this()
// to the session's callbacks.
std::shared_ptr<SshTerminal> SshTerminal::make(support::Executor executor) {
  return std::make_shared<SshTerminal>(std::move(executor));
}

SshTerminal::SshTerminal(support::Executor executor)
    : executor_(std::move(executor)),
      inbound_(std::make_shared<BroadcastStream<support::Bytes>>(maxReaderBacklog)),
      states_(std::make_shared<BroadcastStream<SshTransportEvent>>(maxReaderBacklog)) {}

// By now weak.lock() in the callbacks fails, so closing the session here sends no Disconnected
// event.
SshTerminal::~SshTerminal() {
  if (session_) session_->close();
}

bool SshTerminal::isAlive() const {
  std::lock_guard lock(lock_);
  return phase_ == Phase::connected;
}

// Without a generation it ends whatever is current; with one, the phase changes only if that
// generation is still the current one. The phase check makes the event go out once per ending,
// however many causes report it.
void SshTerminal::markEnded(std::optional<std::string> reason, std::optional<std::int64_t> generation) {
  std::shared_ptr<SshSession> session;
  bool due = false;
  {
    std::lock_guard lock(lock_);
    if ((!generation || *generation == generation_) && phase_ != Phase::ended) {
      phase_ = Phase::ended;
      due = true;
    }
    ptyOpen_ = false;
    if (due) session = std::exchange(session_, nullptr);
  }
  // Closed after the lock is released, since a callback that leads back into markEnded would
  // otherwise block on the same mutex.
  if (session) session->close();
  if (due) states_->yield(SshTransportEvent{SshTransportEvent::Disconnected{std::move(reason)}});
}

Task<void> SshTerminal::connect(domain::SshRoute route, SshCredential credential, HostKeyCallback onHostKey) {
  std::int64_t generation;
  {
    std::lock_guard lock(lock_);
    generation = ++generation_;
    phase_ = Phase::connecting;
  }
  std::shared_ptr<SshSession> session;
  try {
    session = co_await SshSession::open(executor_, std::move(route), std::move(credential), std::move(onHostKey));
  } catch (const std::exception& error) {
    if (!support::isCancellation(error)) markEnded(std::string(error.what()), std::nullopt);
    throw;
  }
  // A connection that drops ends the transport, unless a later connect or a
  // close has superseded it.
  session->onClosed([weak = weak_from_this(), generation] {
    if (auto self = weak.lock()) self->markEnded(std::nullopt, generation);
  });
  bool current;
  {
    std::lock_guard lock(lock_);
    // The open may have taken long: if this connect is generation 1 and another has since made it
    // 2, the new session is not installed but closed below. The callback is registered before this
    // check, so a drop reported in between shows as phase ended.
    current = phase_ != Phase::ended && generation_ == generation;
    if (current) {
      session_ = session;
      phase_ = Phase::connected;
    }
  }
  if (!current) {
    session->close();
    support::raise(SshTransportError::staleConnect, "a later connect or close superseded this one");
  }
  states_->yield(SshTransportEvent{SshTransportEvent::Connected{}});
}

Task<void> SshTerminal::openPty(int columns, int rows, std::optional<std::string> command) {
  std::shared_ptr<SshSession> session;
  std::int64_t generation;
  {
    std::lock_guard lock(lock_);
    if (phase_ != Phase::connected || !session_) support::raise(SshTransportError::notConnected);
    session = session_;
    generation = generation_;
  }
  // The session keeps these handlers and the terminal keeps the session; a strong pointer here
  // would form a cycle and neither would be freed.
  std::weak_ptr<SshTerminal> weak = weak_from_this();
  SshSession::ChannelHandlers handlers;
  handlers.onOutput = [inbound = inbound_](support::Bytes bytes) { inbound->yield(bytes); };
  handlers.onEnd = [weak, generation](std::optional<std::string> error) {
    if (auto self = weak.lock()) self->markEnded(std::move(error), generation);
  };
  SshSession::ChannelSpec spec;
  spec.pty = true;
  spec.columns = columns;
  spec.rows = rows;
  spec.command = command.value_or("");
  // A pseudo-terminal that cannot be opened ends the connection it was
  // asked of (most often one that has just dropped).
  std::exception_ptr failure;
  std::string reason;
  try {
    co_await session->startChannel(spec, std::move(handlers));
  } catch (const std::exception& error) {
    // A cancelled open is passed on before markEnded, so the connection stays up.
    if (support::isCancellation(error)) throw;
    failure = std::current_exception();
    reason = error.what();
  }
  if (failure) {
    markEnded(reason, generation);
    std::rethrow_exception(failure);
  }
  std::lock_guard lock(lock_);
  ptyOpen_ = true;
}

support::AsyncStream<support::Bytes> SshTerminal::inbound() { return inbound_->stream(); }
support::AsyncStream<SshTransportEvent> SshTerminal::stateEvents() { return states_->stream(); }

Task<void> SshTerminal::send(support::Bytes bytes) {
  std::shared_ptr<SshSession> session;
  {
    std::lock_guard lock(lock_);
    if (!ptyOpen_ || !session_) {
      support::raise(phase_ == Phase::connected ? SshTransportError::ptyNotOpen : SshTransportError::notConnected);
    }
    // The local copy keeps the session alive through the write, even if markEnded drops session_
    // meanwhile.
    session = session_;
  }
  co_await session->write(std::move(bytes));
}

Task<void> SshTerminal::resize(int columns, int rows) {
  std::shared_ptr<SshSession> session;
  {
    std::lock_guard lock(lock_);
    if (!ptyOpen_ || !session_) {
      support::raise(phase_ == Phase::connected ? SshTransportError::ptyNotOpen : SshTransportError::notConnected);
    }
    session = session_;
  }
  co_await session->resize(columns, rows);
}

Task<void> SshTerminal::close() {
  {
    std::lock_guard lock(lock_);
    // A connect still under way holds the older number, say 3 against 4 now, so it finds itself
    // superseded when its session opens. A close before any connect still sends one Disconnected;
    // a repeated close sends none.
    ++generation_;
  }
  markEnded(std::nullopt, std::nullopt);
  co_return;
}

}  // namespace varn::ssh
