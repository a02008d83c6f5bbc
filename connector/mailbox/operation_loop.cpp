// The operation loop: long-polled claims under the write consumer, each
// admitted in a work of its own, one operation id at a time and at most
// `maximumAdmissions` at once.

#include <boost/asio/this_coro.hpp>

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "connector/engine/contracts/relay_transport.h"
#include "connector/mailbox/mailbox_retry_pace.h"
#include "connector/mailbox/mailbox_supervisor.h"
#include "connector/mailbox/mailbox_supervisor_detail.h"
#include "connector/mailbox/operation_road.h"
#include "connector/mailbox/supervisor_engine.h"
#include "net/callback_completion.h"
#include "relay/relay_mailbox_work.h"
#include "relay/relay_task_group.h"
#include "support/error.h"

namespace varn::connector {

using observability::LogLevel;
using observability::public_;
using support::Task;

namespace {

constexpr std::string_view operationLoopCategory = "relay.data";

// At most `capacity` admissions at once; the others wait in the order they
// asked. Shared by the loop and its works; thread-safe.
class AdmissionSlots : public std::enable_shared_from_this<AdmissionSlots> {
 public:
  // A slot, given back when it goes.
  class Held {
   public:
    explicit Held(std::shared_ptr<AdmissionSlots> slots) : slots_(std::move(slots)) {}
    Held(Held&&) noexcept = default;
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (slots_) slots_->release();
    }

   private:
    std::shared_ptr<AdmissionSlots> slots_;
  };

  explicit AdmissionSlots(std::size_t capacity) : free_(capacity) {}

  // Throws the cancellation error when cancelled while it waits (the slot is
  // then not taken).
  Task<Held> acquire() {
    std::shared_ptr<Waiter> waiter;
    {
      std::lock_guard lock(mutex_);
      if (free_ > 0 && waiters_.empty()) {
        --free_;
        waiter = nullptr;
      } else {
        waiter = std::make_shared<Waiter>();
        waiters_.push_back(waiter);
      }
    }
    if (waiter) co_await waiter->wait();
    co_return Held(shared_from_this());
  }

 private:
  using Waiter = net::CallbackCompletion<std::monostate>;

  // Hands the slot to the first waiter still waiting, or frees it.
  void release() {
    std::shared_ptr<Waiter> next;
    {
      std::lock_guard lock(mutex_);
      while (!waiters_.empty() && !next) {
        std::shared_ptr<Waiter> first = std::move(waiters_.front());
        waiters_.pop_front();
        if (first->claim(std::monostate{})) next = std::move(first);  // else it was cancelled
      }
      if (!next) ++free_;
    }
    if (next) next->deliver();
  }

  std::mutex mutex_;  // guards the two below
  std::size_t free_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

// One claim's work: its turn, a slot, then admission.
Task<void> admitInTurn(std::shared_ptr<HTTPOperationAdmitting> admission, std::shared_ptr<SupervisorEngine> engine,
                       std::shared_ptr<AdmissionSlots> slots, OperationClaim claim,
                       HTTPSMailboxSupervisor::MailboxChannel channel, std::shared_ptr<CloudRelayTransporting> cloud) {
  const AdmissionSlots::Held slot = co_await slots->acquire();
  std::exception_ptr failure;
  try {
    co_await admission->admitHTTPOperation(std::move(claim), std::move(channel), std::move(cloud));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  const bool cancelled = support::isCancelled(co_await support::cancellationState);
  if (cancelled || support::isCancellation(failure)) co_return;
  // Without the error: it may carry a device's request.
  engine->logging().log(LogLevel::warning, operationLoopCategory, "Relay HTTPS operation admission failed",
                        std::string("operationHTTPAdmissionFailed"));
}

}  // namespace

Task<void> HTTPSMailboxSupervisor::runHTTPOperations(MailboxChannel channel,
                                                     std::shared_ptr<CloudRelayTransporting> cloud) {
  // Cancellation is looked for at each step, so that the works are always
  // cancelled and waited for before the loop returns.
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  EngineLogging& log = engine_->logging();
  relay::RelayDiscardingTaskGroup works(co_await boost::asio::this_coro::executor);
  const auto turns = relay::RelayMailboxWork<support::Uuid>::make();
  const auto slots = std::make_shared<AdmissionSlots>(maximumAdmissions);
  MailboxRetryPace pace(maximumRetryWait, warningInterval);
  bool superseded = false;
  for (;;) {
    const bool stopping = support::isCancelled(co_await support::cancellationState);
    if (stopping) break;
    std::exception_ptr failure;
    try {
      std::string token = cloud->signToken();
      const support::Uuid consumer = engine_->httpConsumer();
      std::optional<OperationClaim> claim = co_await channel->claim(consumer, std::move(token));
      pace.succeeded();
      if (claim) {
        // No pause after a claim, nor after an empty poll: the relay's long
        // poll is the wait.
        const std::optional<support::Uuid> key = claim->id;
        turns->enqueue(key, works,
                       [admission = admission_, engine = engine_, slots, claimed = std::move(*claim), channel, cloud] {
                         return admitInTurn(admission, engine, slots, claimed, channel, cloud);
                       });
      }
      continue;
    } catch (...) {
      failure = std::current_exception();
    }
    if (mailbox_detail::relayStatusOf(failure) == 409) {
      superseded = true;
      break;
    }
    const bool cancelled = support::isCancelled(co_await support::cancellationState);
    if (cancelled || support::isCancellation(failure)) break;
    const support::Instant now = log.clock().monotonicNow();
    const MailboxRetryPace::Step step = pace.failed(now);
    if (step.warn) {
      // Without the error: it may carry the relay's answer to the token.
      observability::LogFields fields{
          {"retryDelayMs", public_(std::to_string(mailbox_detail::wholeMillisecondsOf(step.wait)))}};
      if (step.unreported > 0) fields.emplace("unreportedFailures", public_(std::to_string(step.unreported)));
      log.log(LogLevel::warning, operationLoopCategory, "Relay HTTPS operation claim failed",
              std::string("operationHTTPFailed"), std::move(fields));
    }
    co_await mailbox_detail::sleepOutInterrupted(log.clock(), support::addSaturating(now, step.wait));
  }
  works.cancelAll();
  if (superseded) {
    // Another consumer holds the mailbox: no action or upload may start
    // again in this engine.
    std::exception_ptr stopFailure;
    try {
      co_await engine_->stopActionPools();
    } catch (...) {
      stopFailure = std::current_exception();
    }
    if (stopFailure) log.logCaught("HTTPSMailboxSupervisor.stopActionPools", stopFailure);
    log.log(LogLevel::warning, operationLoopCategory, "Relay HTTPS operation consumer superseded",
            std::string("operationConsumerSuperseded"));
  }
  co_await mailbox_detail::joinChildren(works);
}

}  // namespace varn::connector
