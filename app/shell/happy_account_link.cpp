/*
 * Links an account in two stages: begin opens a request through a HappyLinkRequester, and the
 * LinkSession it returns polls that same request until it is decided. The session shares the
 * requester and the clock with nobody but its maker, so it outlives the HappyAccountLink that made
 * it. Both stages treat cancellation as an end without a result and other failures as a reason to
 * pause and ask again.
 */
#include "app/shell/happy_account_link.h"

#include "bridges/happy/client/happy_account_link.h"
#include "net/https_session.h"
#include "support/uuid.h"

namespace varn::app {

namespace {

class LinkSession final : public HappyLinkSession {
 public:
  LinkSession(std::shared_ptr<happy::HappyLinkRequester> requester, happy::HappyAccountLinkRequest request,
              std::shared_ptr<support::Clock> clock)
      : requestID_(support::Uuid::random().text()),
        requester_(std::move(requester)),
        request_(std::move(request)),
        clock_(std::move(clock)) {}

  const std::string& qrPayload() const override { return request_.qrPayload; }

  support::Task<std::optional<Outcome>> pollUntilResolved() override {
    // Fixed when polling starts, not when begin made the request, so time spent showing the code
    // beforehand does not count.
    const support::Date deadline{clock_->now().secondsSince2001 + HappyAccountLink::deadlineSeconds};
    while (true) {
      if (support::isCancelled(co_await support::cancellationState)) co_return std::nullopt;
      // Checked before a poll only: at exactly 300 s no further poll starts, but one begun at 299
      // s may still return Linked later.
      if (!(clock_->now() < deadline)) co_return Outcome{TimedOut{}};
      std::optional<happy::HappyAccountLinkState> state;
      try {
        state = co_await requester_->poll(request_);
      } catch (const boost::system::system_error& e) {
        // Other system errors leave state empty and go on to the pause, like the failures caught
        // below.
        if (support::isCancellation(e)) co_return std::nullopt;
      } catch (...) {
        // A failed poll is asked again after the pause, until the deadline.
      }
      if (state) {
        if (const auto* authorized = std::get_if<happy::link_state::Authorized>(&*state)) {
          co_return Outcome{Linked{authorized->secret}};
        }
      }
      try {
        co_await clock_->sleep(HappyAccountLink::pollPause);
      } catch (const boost::system::system_error&) {
        co_return std::nullopt;  // cancelled, or a clock that cannot wait: the waiting ends
      }
    }
  }

 private:
  std::string requestID_;
  std::shared_ptr<happy::HappyLinkRequester> requester_;
  happy::HappyAccountLinkRequest request_;
  std::shared_ptr<support::Clock> clock_;
};

}  // namespace

HappyAccountLink::HappyAccountLink(support::Executor executor, std::shared_ptr<support::Clock> clock, std::string server)
    : executor_(std::move(executor)), clock_(std::move(clock)), server_(std::move(server)) {}

support::Task<std::shared_ptr<HappyLinkSession>> HappyAccountLink::begin() {
  net::HTTPSessionConfiguration configuration;
  configuration.clock = clock_;
  auto requester = std::make_shared<happy::HappyLinkRequester>(happy::HappyLinkRequester::Kind::accountLink, server_,
                                                               executor_, configuration);
  // Three starts have two pauses between them; the check against startAttempts comes before the
  // sleep, so the last failure returns at once.
  for (int attempt = 1;; ++attempt) {
    std::optional<happy::HappyAccountLinkRequest> request;
    try {
      request = co_await requester->start();
    } catch (const boost::system::system_error& e) {
      if (support::isCancellation(e)) co_return nullptr;
    } catch (...) {
      // A failed start is tried again after the pause, `startAttempts` times in all.
    }
    if (request) co_return std::make_shared<LinkSession>(requester, std::move(*request), clock_);
    if (attempt == startAttempts) co_return nullptr;
    try {
      co_await clock_->sleep(retryPause);
    } catch (const boost::system::system_error&) {
      co_return nullptr;  // cancelled, or a clock that cannot wait: no link
    }
  }
}

}  // namespace varn::app
