/*
 * Sends HTTP requests over a session that is swapped for a fresh one after a connection failure,
 * and repeats them within a time budget. The member `resume` wraps the single-attempt functions
 * and hands them to the static `resume`, which alone decides on repeats, waits and the deadline. A
 * foreground attempt goes through `withForegroundBackup`, which races a primary on the current
 * session against a late backup on its own session. The session pointer and the list of side
 * sessions are shared by concurrent calls and guarded by one mutex.
 */
#include "relay/relay_http_recovery_session.h"

#include <boost/asio/this_coro.hpp>

#include "net/url_transport_error.h"
#include "relay/detail/relay_http.h"
#include "relay/detail/task_groups.h"
#include "relay/relay_transport_error.h"
#include "support/random.h"
#include "support/task_group.h"

namespace varn::relay {

using net::HTTPRequest;
using net::HTTPResponse;
using support::Task;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t foregroundBodyLimit = 1'048'576;
constexpr support::Duration firstBackoff = 200ms;
constexpr support::Duration longestBackoff = 1000ms;
constexpr support::Duration backupPendingPause = 1s;
// The request time-out a request without one has, as the platform's.
constexpr support::Duration defaultRequestTimeout = 60s;

// 202 is not listed, because whether it means "ask again" depends on the caller's `pending` flag,
// which `resume` tests first.
bool repeatedStatus(int status) {
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

}  // namespace

// Ownership by a shared_ptr is required: `resume` calls `shared_from_this`, which throws on an
// object no shared_ptr owns.
std::shared_ptr<RelayHTTPRecoverySession> RelayHTTPRecoverySession::make(RelayHTTPEnvironment environment,
                                                                         bool idleRead) {
  return std::make_shared<RelayHTTPRecoverySession>(std::move(environment), idleRead);
}

net::HTTPSessionConfiguration RelayHTTPRecoverySession::configuration(const RelayHTTPEnvironment& environment,
                                                                      bool idleRead) {
  net::HTTPSessionConfiguration configuration;
  configuration.resourceTimeout = idleRead ? 36s : 18s;
  configuration.requestTimeout = idleRead ? idleReadRequestTimeout : defaultRequestTimeout;
  configuration.trust = environment.trust;
  configuration.clock = environment.clock;
  return configuration;
}

// `current_` is built from the member `environment_`, since the parameter has been moved from by
// then. This relies on `environment_` being declared before `current_` in the class.
RelayHTTPRecoverySession::RelayHTTPRecoverySession(RelayHTTPEnvironment environment, bool idleRead)
    : environment_(std::move(environment)),
      idleRead_(idleRead),
      current_(net::HTTPSession::make(environment_.executor, configuration(environment_, idleRead))) {}

std::shared_ptr<net::HTTPSession> RelayHTTPRecoverySession::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void RelayHTTPRecoverySession::replace(const std::shared_ptr<net::HTTPSession>& failed) {
  {
    std::lock_guard lock(mutex_);
    // Several exchanges can fail on the same session. The first one swaps it; the others find a
    // different `current_` and leave the fresh session alone.
    if (current_ != failed) return;
    current_ = net::HTTPSession::make(environment_.executor, configuration(environment_, idleRead_));
  }
  // Called after the lock above is released, because `track` takes the same non-recursive mutex
  // and would deadlock inside it.
  track(failed);
  failed->finishTasksAndInvalidate();
}

void RelayHTTPRecoverySession::track(const std::shared_ptr<net::HTTPSession>& session) {
  std::lock_guard lock(mutex_);
  // Expired entries are dropped on each insertion, so the list does not grow with every session
  // ever replaced.
  std::erase_if(others_, [](const std::weak_ptr<net::HTTPSession>& other) { return other.expired(); });
  others_.push_back(session);
}

void RelayHTTPRecoverySession::cancelAll() {
  // The strong references are collected under the lock and used after it, so the sessions stay
  // alive while being cancelled and the mutex is not held during those calls.
  std::vector<std::shared_ptr<net::HTTPSession>> sessions;
  {
    std::lock_guard lock(mutex_);
    sessions.push_back(current_);
    for (const auto& other : others_) {
      if (auto alive = other.lock()) sessions.push_back(std::move(alive));
    }
  }
  for (const auto& session : sessions) session->cancelAll();
}

bool RelayHTTPRecoverySession::retryable(const std::exception_ptr& error) {
  using E = net::URLTransportError;
  for (const long code : {E::timedOut, E::cannotFindHost, E::cannotConnectToHost, E::networkConnectionLost,
                          E::dnsLookupFailed, E::notConnectedToInternet}) {
    if (detail::isURLError(error, code)) return true;
  }
  return false;
}

Task<HTTPResponse> RelayHTTPRecoverySession::exchange(HTTPRequest request, std::size_t maxBody) {
  // This copy fixes which session the attempt used. On failure it is compared with `current_`,
  // which another task may have replaced meanwhile.
  auto session = current();
  auto clock = environment_.clock ? environment_.clock : support::systemClock();
  try {
    // Idle reads skip the race below and are bounded by the session's own time-outs, 15 s per
    // request and 36 s in total.
    if (idleRead_) co_return co_await detail::load(session, std::move(request), maxBody);
    // The attempt races its own time-out, however far its answer has come.
    const support::Duration timeout = request.timeout.value_or(defaultRequestTimeout);
    auto attempt = [session, request = std::move(request), maxBody]() -> Task<HTTPResponse> {
      co_return co_await detail::load(session, request, maxBody);
    };
    std::optional<HTTPResponse> response = co_await support::withTimeout(*clock, timeout, std::move(attempt));
    // Thrown inside the try block, so a time-out found here also passes the `retryable` test below
    // and replaces the session.
    if (!response) throw net::URLTransportError::url(net::URLTransportError::timedOut, "The request timed out.");
    co_return std::move(*response);
  } catch (...) {
    if (retryable(std::current_exception())) replace(session);
    throw;
  }
}

Task<HTTPResponse> RelayHTTPRecoverySession::resume(HTTPRequest request, double budgetSeconds, bool pending,
                                                    bool foreground, ProblemCallback onProblem) {
  if (idleRead_) request.timeout = idleReadRequestTimeout;
  auto self = shared_from_this();
  // (No co_await inside a conditional expression: g++ 12 destroys its result twice.)
  ExchangeFunction once = [self](HTTPRequest each, bool useForeground) -> Task<HTTPResponse> {
    if (useForeground) co_return co_await self->foregroundExchange(std::move(each));
    co_return co_await self->exchange(std::move(each));
  };
  // Wraps each attempt so that `onProblem` hears of problems in answers that are about to be
  // repeated too, not just in the one finally returned. It may therefore be called several times
  // for one `resume`.
  ExchangeFunction attempt = [once, onProblem](HTTPRequest each, bool useForeground) -> Task<HTTPResponse> {
    HTTPResponse response = co_await once(std::move(each), useForeground);
    if (onProblem) {
      if (auto problem = RelayReadHTTPProblem::from(response.head)) onProblem(*problem);
    }
    co_return response;
  };
  auto clock = environment_.clock ? environment_.clock : support::systemClock();
  co_return co_await resume(std::move(clock), std::move(request), budgetSeconds, pending, foreground,
                            std::move(attempt));
}

Task<HTTPResponse> RelayHTTPRecoverySession::resume(std::shared_ptr<support::Clock> clock, HTTPRequest request,
                                                    double budgetSeconds, bool pending, bool foreground,
                                                    ExchangeFunction exchange) {
  const support::Duration budget = detail::seconds(budgetSeconds);
  // With a budget of 20 s, attempts started in the first 16 s are foreground ones and later ones
  // are plain. With a budget of 4 s or less the deadline has already passed, so no attempt is a
  // foreground one.
  const support::Instant foregroundDeadline = support::addSaturating(clock->monotonicNow(), budget - 4s);
  auto attempts = [clock, request = std::move(request), pending, foreground, foregroundDeadline,
                   exchange = std::move(exchange)]() -> Task<HTTPResponse> {
    support::Duration delay = firstBackoff;
    for (;;) {
      co_await support::checkCancellation();
      const bool useForeground = foreground && clock->monotonicNow() < foregroundDeadline;
      // The error is stored rather than handled in the catch block, because C++ forbids co_await
      // inside a handler and the back-off below has to suspend.
      std::exception_ptr failure;
      std::optional<HTTPResponse> answered;
      try {
        HTTPResponse each = co_await exchange(request, useForeground);
        answered.emplace(std::move(each));
      } catch (...) {
        failure = std::current_exception();
      }
      // Errors outside the retryable list, such as `invalidResponse`, leave the loop here without
      // using up the rest of the budget.
      if (failure && !retryable(failure)) std::rethrow_exception(failure);
      if (answered) {
        const int status = answered->head.status;
        if (pending && status == 202) {
          // The doubling after the sleep would otherwise slow the polling down. With the reset,
          // each 202 is followed by a wait of 200 to 300 ms, even after earlier failures had
          // raised the delay to 1,000 ms.
          delay = firstBackoff;
        } else if (pending && status == 503) {
          // Other 503 answers fall through to the back-off. Without `pending` this branch is not
          // reached, and a 503 is repeated whatever problem it carries.
          const auto problem = RelayReadHTTPProblem::from(answered->head);
          if (problem && problem->isConsumerNotPolling()) co_return std::move(*answered);
        } else if (!repeatedStatus(status)) {
          co_return std::move(*answered);
        }
      }
      const auto jitter = std::chrono::milliseconds(support::systemRandom().uniform(101));
      co_await clock->sleepUntil(support::addSaturating(clock->monotonicNow(), delay + jitter));
      delay = std::min(delay * 2, longestBackoff);
    }
  };
  std::optional<HTTPResponse> response = co_await support::withTimeout(*clock, budget, std::move(attempts));
  // The last repeated status or error is not reported when the budget ends; the caller sees just
  // `deadlineExceeded`.
  if (!response) raise(RelayTransportError::deadlineExceeded);
  co_return std::move(*response);
}

Task<HTTPResponse> RelayHTTPRecoverySession::readForeground(HTTPRequest request,
                                                            std::shared_ptr<net::HTTPSession> session,
                                                            HeadersReceived onHead) {
  net::HTTPHeadCallback headCallback;
  if (onHead) headCallback = [onHead](const net::HTTPResponseHead&) { onHead(); };
  std::shared_ptr<net::HTTPStream> stream = co_await session->stream(std::move(request), std::move(headCallback));
  HTTPResponse response{stream->head(), {}};
  // The body of a non-200 answer is not read: the stream is dropped and the caller gets the head
  // with an empty body.
  if (response.head.status != 200) {
    stream->cancel();
    co_return response;
  }
  for (;;) {
    std::optional<support::Bytes> piece = co_await stream->next();
    if (!piece) break;
    // Compared by subtraction so that the sum cannot overflow. The body never exceeds the limit,
    // so the difference cannot wrap either: with 1,048,000 bytes held, a piece of 576 fits and one
    // of 577 is refused.
    if (piece->size() > foregroundBodyLimit - response.body.size()) {
      stream->cancel();
      raise(RelayTransportError::invalidResponse);
    }
    response.body.insert(response.body.end(), piece->begin(), piece->end());
  }
  if (response.body.empty()) raise(RelayTransportError::invalidResponse);
  co_return response;
}

Task<HTTPResponse> RelayHTTPRecoverySession::foregroundExchange(HTTPRequest request) {
  auto session = current();
  auto environment = environment_;
  PrimaryAttempt primary = [session, request](HeadersReceived headersReceived) -> Task<HTTPResponse> {
    co_return co_await readForeground(request, session, std::move(headersReceived));
  };
  // Holds the recovery session weakly and copies the environment, so it can run without keeping
  // the owner alive. The fresh session is tracked so that `cancelAll` reaches it, and it is
  // cancelled on each way out.
  BackupAttempt backup = [weak = weak_from_this(), environment, request]() -> Task<std::optional<HTTPResponse>> {
    auto fresh = net::HTTPSession::make(environment.executor, configuration(environment, true));
    if (auto self = weak.lock()) self->track(fresh);
    auto clock = environment.clock ? environment.clock : support::systemClock();
    try {
      for (;;) {
        co_await support::checkCancellation();
        HeadersReceived noCallback;
        HTTPResponse answer = co_await readForeground(request, fresh, std::move(noCallback));
        if (answer.head.status == 200) {
          fresh->cancelAll();
          co_return answer;
        }
        // Any status other than 200 and 202 ends the backup without an answer, which leaves the
        // outcome to the primary.
        if (answer.head.status != 202) break;
        co_await clock->sleep(backupPendingPause);
      }
    } catch (...) {
      fresh->cancelAll();
      throw;
    }
    fresh->cancelAll();
    co_return std::nullopt;
  };
  try {
    auto clock = environment_.clock ? environment_.clock : support::systemClock();
    co_return co_await withForegroundBackup(std::move(clock), foregroundBackupDelay, std::move(primary),
                                            std::move(backup));
  } catch (...) {
    // Only the primary's session is replaced here. The backup cancels its own, and its failures do
    // not reach this handler.
    if (retryable(std::current_exception())) replace(session);
    throw;
  }
}

Task<HTTPResponse> RelayHTTPRecoverySession::withForegroundBackup(std::shared_ptr<support::Clock> clock,
                                                                  support::Duration after, PrimaryAttempt primary,
                                                                  BackupAttempt backup) {
  // Shared by both children and the loop below. One mutex orders the two events: a head seen
  // before the delay ends prevents the backup, while a later one leaves both running.
  struct Flags {
    std::mutex mutex;
    bool headersReceived = false;  // guarded by mutex
    bool backupStarted = false;    // guarded by mutex
  };
  auto flags = std::make_shared<Flags>();
  support::TaskGroup<std::optional<HTTPResponse>> group(co_await boost::asio::this_coro::executor);
  group.spawn([flags, primary = std::move(primary)]() -> Task<std::optional<HTTPResponse>> {
    HeadersReceived onHead = [flags] {
      std::lock_guard lock(flags->mutex);
      flags->headersReceived = true;
    };
    co_return co_await primary(std::move(onHead));
  });
  group.spawn([flags, clock, after, backup = std::move(backup)]() -> Task<std::optional<HTTPResponse>> {
    co_await clock->sleep(after);
    {
      std::lock_guard lock(flags->mutex);
      // Any response head counts, whatever its status. The empty result tells the loop to go on
      // waiting for the primary.
      if (flags->headersReceived) co_return std::nullopt;
      flags->backupStarted = true;
    }
    try {
      co_return co_await backup();
    } catch (...) {
      if (support::isCancellation(std::current_exception())) throw;
      co_return std::nullopt;  // a backup that fails yields nothing
    }
  });
  const auto backupStarted = [flags] {
    std::lock_guard lock(flags->mutex);
    return flags->backupStarted;
  };
  std::exception_ptr kept;
  std::exception_ptr thrown;
  std::optional<HTTPResponse> winner;
  for (;;) {
    std::optional<std::optional<HTTPResponse>> outcome;
    try {
      auto next = co_await group.next();
      outcome = std::move(next);
    } catch (...) {
      const auto error = std::current_exception();
      // With a 4 s delay, a primary that loses its connection after 2 s fails the race at once, so
      // the caller can retry. After 5 s the error is kept, because the running backup may still
      // answer.
      if (retryable(error) && backupStarted()) {
        kept = error;
        continue;
      }
      thrown = error;
      break;
    }
    // No child is left, so neither gave an answer; the primary's kept error explains why.
    if (!outcome) {
      thrown = kept ? kept : support::cancellationError();
      break;
    }
    if (*outcome) {
      winner = std::move(**outcome);
      break;
    }
  }
  // Turned off so that an already cancelled caller does not make the drain throw and leave
  // children running, then turned on again for the code after it.
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  co_await detail::cancelAndDrain(group);
  co_await boost::asio::this_coro::throw_if_cancelled(true);
  if (winner) co_return std::move(*winner);
  std::rethrow_exception(thrown);
}

}  // namespace varn::relay
