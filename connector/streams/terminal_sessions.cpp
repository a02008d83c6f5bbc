#include "connector/streams/terminal_sessions.h"

#include <boost/asio/this_coro.hpp>

#include <utility>
#include <vector>

#include "support/error.h"
#include "connector/streams/first_to_end.h"
#include "support/visit.h"

namespace varn::connector {

namespace {

using Cipher = relay::RelayTerminalCipher;
using Channel = relay::RelayTerminalChannel;

}  // namespace

TerminalSessions::TerminalSessions(const support::Executor& executor, std::shared_ptr<Channel::Socket> socket,
                                   Grant grant, Handle handle)
    : Actor(executor), socket_(std::move(socket)), grant_(std::move(grant)), handle_(std::move(handle)) {}

TerminalSessions::~TerminalSessions() {
  for (auto& [id, session] : sessions_) session.task.cancel();
}

support::Task<std::size_t> TerminalSessions::openTerminals() {
  return onStrandSync([this] { return sessions_.size(); });
}

support::Task<void> TerminalSessions::run() {
  // Everything, the event loop and the request tasks included, runs on the strand.
  auto self = shared_from_this();
  return onStrand([self]() -> support::Task<void> { return self->serve(); });
}

support::Task<void> TerminalSessions::serve() {
  auto self = shared_from_this();
  // The outcome of the first of the two to end: its failure, if it failed.
  struct First {
    bool ended = false;
    std::exception_ptr failure;
  };
  auto first = std::make_shared<First>();
  const auto noting = [first, self](std::function<support::Task<void>()> body) {
    return [first, self, body = std::move(body)]() -> support::Task<void> {
      std::exception_ptr failure;
      try {
        co_await body();
      } catch (...) {
        failure = std::current_exception();
      }
      if (!first->ended) {
        first->ended = true;
        first->failure = failure;
        self->socket_->close();
      }
    };
  };
  std::vector<std::function<support::Task<void>()>> pumps;
  pumps.push_back(noting([self] { return self->socket_->keepAlive(); }));
  pumps.push_back(noting([self] { return self->receive(); }));
  std::exception_ptr cancelled;
  try {
    co_await untilFirstEnds(std::move(pumps));
  } catch (...) {
    cancelled = std::current_exception();
  }
  co_await boost::asio::this_coro::reset_cancellation_state();
  socket_->close();
  for (auto& [id, session] : sessions_) session.task.cancel();
  sessions_.clear();
  if (cancelled) std::rethrow_exception(cancelled);
  if (first->failure) std::rethrow_exception(first->failure);
}

void TerminalSessions::drop(const support::Uuid& id) {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) return;
  found->second.task.cancel();
  sessions_.erase(found);
}

support::Task<void> TerminalSessions::receive() {
  for (;;) {
    co_await support::checkCancellation();
    Channel::Event event = co_await socket_->nextKivEvent();
    if (auto* open = std::get_if<Channel::EventOpen>(&event)) {
      bool rejected = sessions_.contains(open->id) || sessions_.size() >= maxTerminals;
      std::optional<TerminalSessionGrant> granted;
      if (!rejected) {
        granted = grant_(open->id, open->device, open->fingerprint);
        rejected = !granted || !granted->isAuthorized();
      }
      // The grant was looked up off no lock: the table may not have changed
      // (nothing else runs on the strand meanwhile), so the checks stand.
      if (rejected) {
        co_await socket_->reject(open->id);
      } else {
        sessions_.emplace(open->id, Session{std::move(*granted), 0, 0, {}});
      }
    } else if (auto* close = std::get_if<Channel::EventClose>(&event)) {
      drop(close->id);
    } else if (auto* frame = std::get_if<Channel::EventFrame>(&event)) {
      const support::Uuid id = frame->id;
      auto found = sessions_.find(id);
      bool accepted = false;
      if (found != sessions_.end() && found->second.grant.isAuthorized() && found->second.task.isDone()) {
        Session& session = found->second;
        std::optional<support::Bytes> request;
        try {
          request = session.grant.cipher->open(frame->ciphertext, session.request, Cipher::Direction::request);
        } catch (const std::exception&) {
          request.reset();
        }
        if (request && request->size() <= static_cast<std::size_t>(Channel::maximumRequestBytes)) {
          session.request += 1;
          auto self = shared_from_this();
          session.task = support::spawn(executor(), [self, id, request = std::move(*request)]() mutable {
            return self->answer(id, std::move(request));
          });
          accepted = true;
        }
      }
      if (!accepted) {
        drop(id);
        co_await socket_->reject(id);
      }
    }
  }
}

support::Task<void> TerminalSessions::answer(support::Uuid id, support::Bytes request) {
  auto found = sessions_.find(id);
  if (found == sessions_.end()) co_return;
  const std::function<bool()> authorized = found->second.grant.isAuthorized;
  std::exception_ptr failure;
  try {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled || !authorized()) co_return;
    support::Bytes reply = co_await handle_(std::move(request), authorized);
    co_await send(std::move(reply), id);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure || support::isCancellation(failure)) co_return;  // a cancelled request ends quietly
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (cancelled) co_return;
  sessions_.erase(id);
  try {
    co_await socket_->reject(id);
  } catch (const std::exception&) {
    socket_->close();  // ends the connection, and so `run`
  }
}

support::Task<void> TerminalSessions::send(support::Bytes reply, support::Uuid id) {
  if (reply.empty()) {
    // Nothing to send: the terminal is idle again (left busy, its next
    // request would cost the device the terminal).
    if (auto found = sessions_.find(id); found != sessions_.end()) found->second.task = {};
    co_return;
  }
  const std::vector<support::Bytes> parts = Channel::replyParts(reply);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    auto found = sessions_.find(id);
    if (cancelled || found == sessions_.end() || !found->second.grant.isAuthorized()) support::throwCancellation();
    Session& session = found->second;
    support::Bytes sealed = session.grant.cipher->seal(parts[i], session.response, Cipher::Direction::response);
    session.response += 1;
    if (i + 1 == parts.size()) session.task = {};  // the next request may come in now
    co_await socket_->send(std::move(sealed), id);
  }
}

}  // namespace varn::connector
