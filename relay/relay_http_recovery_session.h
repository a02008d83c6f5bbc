#pragma once
// A replaceable HTTP session with bounded resumption and a foreground backup.
//
// Most relay traffic goes through a recovery session. It owns one HTTP
// session (`current`) and offers four kinds of exchange on it:
//
// - `exchange`: a single attempt, abandoned with URL error `timedOut` once the
//   request's own time-out has passed since it started (not on idle-read
//   sessions, whose session time-outs bound them). After a retryable failure
//   the session is replaced by a fresh one, once: only if `current` is still
//   the session that failed; the old one finishes its running exchanges.
// - `resume`: attempts repeated within a budget (seconds) with short
//   randomised back-off (200, 400, 800, 1,000, 1,000 ... ms, each plus up to
//   100 ms), on retryable errors and on the statuses 408, 429, 500, 502, 503
//   and 504; with `pending`, also on 202 (the wait set back to 200 ms), but a
//   503 carrying the relay's problem "consumerNotPolling" ends it. Any other
//   status is returned to the caller; a non-retryable error is thrown at once;
//   the budget's end is `deadlineExceeded`. On idle-read sessions every
//   attempt carries a 15-second request time-out.
// - a foreground exchange (within `resume` with `foreground`, during the
//   budget's first budget − 4 seconds): the answer is streamed, and when no
//   response head arrived within 4 seconds a backup attempt starts on a fresh
//   idle-read session (202 answers asked again each second); the first usable
//   answer wins.
// - `withForegroundBackup`: that race of a primary and a delayed backup,
//   also used by the home timeline's publishes.
//
// Retryable errors are exactly the URL errors timedOut (-1001), cannotFindHost
// (-1003), cannotConnectToHost (-1004), networkConnectionLost (-1005),
// dnsLookupFailed (-1006) and notConnectedToInternet (-1009).
//
// Sessions refuse redirects (a 3xx is the answer). A body longer than the
// exchange allows, and a streamed 200 that is empty or over 1,048,576 bytes,
// is `invalidResponse`. Every operation runs its children as structured child
// tasks, cancelled and awaited before it returns; cancelling the caller
// cancels the running attempt. Time (time-outs, back-off, budgets) comes from
// the environment's clock.
//
// Thread-safety: any number of tasks may use one recovery session at once;
// `current` is read and replaced under a mutex never held across a suspension.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "net/https_session.h"
#include "relay/relay_read_failure.h"
#include "relay/relay_sessions.h"
#include "support/clock.h"
#include "support/task.h"

namespace varn::relay {

class RelayHTTPRecoverySession : public std::enable_shared_from_this<RelayHTTPRecoverySession> {
 public:
  using ProblemCallback = std::function<void(const RelayReadHTTPProblem&)>;
  using ExchangeFunction = std::function<support::Task<net::HTTPResponse>(net::HTTPRequest, bool useForeground)>;
  using HeadersReceived = std::function<void()>;
  using PrimaryAttempt = std::function<support::Task<net::HTTPResponse>(HeadersReceived)>;
  using BackupAttempt = std::function<support::Task<std::optional<net::HTTPResponse>>()>;

  // The largest body an exchange loads: the largest anything of the relay
  // client accepts.
  static constexpr std::size_t maxBodyBytes = 1'048'576;
  static constexpr support::Duration foregroundBackupDelay = std::chrono::seconds(4);
  static constexpr support::Duration idleReadRequestTimeout = std::chrono::seconds(15);

  static std::shared_ptr<RelayHTTPRecoverySession> make(RelayHTTPEnvironment environment, bool idleRead);

  // The configuration of the sessions a recovery session makes: resource
  // time-out 18 s (idle read: 36 s), request time-out 60 s (idle read: 15 s).
  static net::HTTPSessionConfiguration configuration(const RelayHTTPEnvironment& environment, bool idleRead);

  bool idleRead() const { return idleRead_; }
  std::shared_ptr<net::HTTPSession> current() const;
  // Cancels every exchange of this recovery session: on `current`, on the
  // sessions it replaced that are still finishing, and on foreground backups.
  void cancelAll();

  support::Task<net::HTTPResponse> exchange(net::HTTPRequest request, std::size_t maxBody = maxBodyBytes);
  support::Task<net::HTTPResponse> resume(net::HTTPRequest request, double budgetSeconds, bool pending, bool foreground,
                                          ProblemCallback onProblem = {});

  static support::Task<net::HTTPResponse> resume(std::shared_ptr<support::Clock> clock, net::HTTPRequest request,
                                                 double budgetSeconds, bool pending, bool foreground,
                                                 ExchangeFunction exchange);
  static support::Task<net::HTTPResponse> withForegroundBackup(std::shared_ptr<support::Clock> clock,
                                                               support::Duration after, PrimaryAttempt primary,
                                                               BackupAttempt backup);

  static bool retryable(const std::exception_ptr& error);

  RelayHTTPRecoverySession(RelayHTTPEnvironment environment, bool idleRead);

 private:
  support::Task<net::HTTPResponse> foregroundExchange(net::HTTPRequest request);
  static support::Task<net::HTTPResponse> readForeground(net::HTTPRequest request,
                                                         std::shared_ptr<net::HTTPSession> session,
                                                         HeadersReceived onHead);
  // Replaces `failed` by a fresh session when it is still current.
  void replace(const std::shared_ptr<net::HTTPSession>& failed);

  const RelayHTTPEnvironment environment_;
  const bool idleRead_;
  // Remembers a session made beside `current` (a replaced one still
  // finishing, a backup) for `cancelAll`, forgetting those that went.
  void track(const std::shared_ptr<net::HTTPSession>& session);

  mutable std::mutex mutex_;
  std::shared_ptr<net::HTTPSession> current_;                // guarded by mutex_
  std::vector<std::weak_ptr<net::HTTPSession>> others_;      // guarded by mutex_
};

}  // namespace varn::relay
