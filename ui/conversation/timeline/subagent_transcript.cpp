/*
 * Loads a subagent's messages page by page, polls the newest page while the subagent runs, and
 * keeps the result in a state shared with the load coroutine. Each setter changes part of the
 * request; `syncLoad` compares it with the one last started and, if it differs, starts a new load
 * under a new generation. `runLoad` checks that generation after each fetch, so a replaced load
 * cannot write over its successor. The first `setActive` starts the first load; before it the
 * other calls just record their change.
 */
#include "ui/conversation/timeline/subagent_transcript.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "observability/caught_error.h"
#include "observability/logger.h"
#include "support/clock.h"
#include "support/error.h"
#include "support/task_handle.h"

namespace varn::ui::conversation {

namespace {

const observability::Logger kSubagentTranscriptLog{"ui.subagents"};

// How long a running subagent's newest page stands before it is read again.
constexpr auto kSubagentPollInterval = std::chrono::seconds(3);

// A message without a position counts as 0, so it sorts before those with a positive position and
// by time and id among the others at 0.
std::int64_t positionValue(const domain::ChatMessage& message) {
  return message.position ? message.position->value : 0;
}

}  // namespace

// Compares position, then creation time, then id. The id settles the remaining ties, so messages
// with different ids have one fixed order, which `std::sort` needs to give the same list on each
// poll.
bool SubagentTranscriptOrder::precedes(const domain::ChatMessage& a, const domain::ChatMessage& b) {
  return std::forward_as_tuple(positionValue(a), a.createdAt, a.id) <
         std::forward_as_tuple(positionValue(b), b.createdAt, b.id);
}

// An older page is added to what is shown, while a newest page replaces it. With a and b shown and
// a page of b and c, `older` gives a, the shown b and c; otherwise the result is the page's b and
// c, and a is gone.
std::vector<domain::ChatMessage> SubagentTranscriptOrder::merged(const std::vector<domain::ChatMessage>& shown,
                                                                 const std::vector<domain::ChatMessage>& page,
                                                                 bool older) {
  std::unordered_map<std::string, domain::ChatMessage> byID;
  if (older) {
    for (const domain::ChatMessage& message : shown) byID.insert_or_assign(message.id, message);
  }
  for (const domain::ChatMessage& message : page) {
    if (older) {
      byID.try_emplace(message.id, message);  // the shown one wins
    } else {
      byID.insert_or_assign(message.id, message);  // the later one of a page wins
    }
  }
  std::vector<domain::ChatMessage> result;
  result.reserve(byID.size());
  for (auto& [id, message] : byID) result.push_back(std::move(message));
  // The map yields its entries in no particular order, so the order on screen comes from this sort
  // alone.
  std::sort(result.begin(), result.end(), precedes);
  return result;
}

struct SubagentTranscriptLoader::State {
  domain::SubagentRef child;
  SubagentPageRead read;
  support::Executor executor;
  support::Clock* clock = nullptr;
  std::function<void()> changed;

  std::vector<domain::ChatMessage> messages;
  std::optional<std::string> olderCursor;
  std::optional<std::string> requestedCursor;
  std::int64_t retry = 0;
  // True before any load has run, so `top` reports loading and not an empty transcript until the
  // first page or failure.
  bool loading = true;
  bool failed = false;
  bool active = false;

  // The load: the request it runs for (none before the first), and its
  // generation, which every write after an await checks.
  std::optional<SubagentTranscriptRequest> running;
  std::uint64_t generation = 0;
  support::ScopedTask<void> task;

  // The parts whose change calls for a new load. The retry count is among them so that the same
  // cursor can be asked for again, and the terminal state so that the end of a run brings a final
  // fetch.
  SubagentTranscriptRequest request() const {
    return SubagentTranscriptRequest{requestedCursor, retry, child.terminal, active};
  }
  void notify() const {
    if (changed) changed();
  }
};

namespace {

// The failure a page stands for, or none when it is to be shown.
std::exception_ptr pageFailure(const domain::HistoryPage& page) {
  // Any issue on the page is reported as an invalid cursor, which also sends the load back to the
  // newest page if a cursor was requested.
  if (page.issue) return std::make_exception_ptr(support::Error(domain::TranscriptSyncError::invalidCursor));
  // Unavailable history counts as a failure just when the page brings no messages; with some, they
  // are shown.
  if (const auto* unavailable = std::get_if<domain::availability::Unavailable>(&page.availability);
      unavailable && page.messages.empty()) {
    return std::make_exception_ptr(support::Error(unavailable->reason));
  }
  return nullptr;
}

bool isInvalidCursor(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const support::Error& error) {
    return error.is(domain::TranscriptSyncError::invalidCursor);
  } catch (const std::exception&) {
    return false;  // any other failure is only shown
  } catch (...) {
    return false;  // not even a standard exception: only shown, like any other
  }
}

}  // namespace

SubagentTranscriptLoader::SubagentTranscriptLoader(Options options) : state_(std::make_shared<State>()) {
  if (!options.read || !options.clock) {
    throw std::invalid_argument("SubagentTranscriptLoader needs a fetch and a clock");
  }
  state_->child = std::move(options.child);
  state_->read = std::move(options.read);
  state_->executor = std::move(options.executor);
  state_->clock = options.clock;
  state_->changed = std::move(options.changed);
}

// The callback is cleared before the task is dropped, so ending the load cannot call back into an
// owner being destroyed. `runLoad` holds the state while it waits between polls, so without this
// the state could outlive the loader until that wait ended.
SubagentTranscriptLoader::~SubagentTranscriptLoader() {
  state_->changed = nullptr;
  state_->task = {};
}

const domain::SubagentRef& SubagentTranscriptLoader::child() const { return state_->child; }
const std::vector<domain::ChatMessage>& SubagentTranscriptLoader::messages() const { return state_->messages; }
const std::optional<std::string>& SubagentTranscriptLoader::olderCursor() const { return state_->olderCursor; }
const std::optional<std::string>& SubagentTranscriptLoader::requestedCursor() const {
  return state_->requestedCursor;
}
std::int64_t SubagentTranscriptLoader::retryCount() const { return state_->retry; }
bool SubagentTranscriptLoader::loading() const { return state_->loading; }
bool SubagentTranscriptLoader::failed() const { return state_->failed; }
SubagentTranscriptRequest SubagentTranscriptLoader::request() const { return state_->request(); }

// The order decides: a failure hides the older button even when a cursor is known, and empty is
// reported once nothing failed, loads or remains to be fetched.
SubagentTranscriptTop SubagentTranscriptLoader::top() const {
  if (state_->failed) return SubagentTranscriptTop::failed;
  if (state_->loading) return SubagentTranscriptTop::loading;
  if (state_->olderCursor) return SubagentTranscriptTop::older;
  if (state_->messages.empty()) return SubagentTranscriptTop::empty;
  return SubagentTranscriptTop::none;
}

namespace {

// Starts the load of the request in effect unless it already runs.
void syncLoad(const std::shared_ptr<SubagentTranscriptLoader::State>& state);

// One load for `request`: fetch, show, and while the subagent runs on the
// newest page, wait and fetch again. Every write first checks that this is
// still the load in effect.
support::Task<void> runLoad(std::weak_ptr<SubagentTranscriptLoader::State> weak, std::uint64_t generation,
                            SubagentTranscriptRequest request) {
  // Going inactive still passes through `syncLoad`, which has already raised the generation and
  // replaced the earlier task; messages and flags stay as they were.
  if (!request.active) co_return;  // an inactive scene loads nothing
  const auto current = [&weak, generation]() -> std::shared_ptr<SubagentTranscriptLoader::State> {
    std::shared_ptr<SubagentTranscriptLoader::State> held = weak.lock();
    return held && held->generation == generation ? held : nullptr;
  };
  SubagentPageRead read;
  std::string childID;
  support::Clock* clock = nullptr;
  if (const auto state = current()) {
    // Set once per load, outside the loop, so repeated polls do not bring back the loading element
    // over messages already shown.
    state->loading = true;
    state->failed = false;
    state->notify();
    read = state->read;
    childID = state->child.id;
    clock = state->clock;
  } else {
    co_return;
  }
  for (;;) {
    std::optional<domain::HistoryPage> page;
    std::exception_ptr failure;
    try {
      std::string id = childID;
      std::optional<std::string> cursor = request.cursor;
      page = co_await read(std::move(id), std::move(cursor));
    } catch (...) {
      failure = std::current_exception();
    }
    // A cancelled fetch is passed on before the state is touched, so it is neither logged nor
    // shown as a failure.
    if (failure && support::isCancellation(failure)) std::rethrow_exception(failure);
    const auto state = current();
    if (!state) co_return;  // replaced or gone: nothing changes
    if (!failure) failure = pageFailure(*page);
    if (failure) {
      observability::logCaughtError(kSubagentTranscriptLog, "a subagent's page could not be shown",
                                    "SubagentTranscriptLoader.load", failure);
      state->loading = false;
      state->failed = true;
      // An older page whose cursor is no longer valid falls back to the newest page. The restart
      // is posted because `syncLoad` replaces `state->task`, which is this very coroutine while it
      // runs. With no cursor requested, the failure stays until another request starts.
      if (isInvalidCursor(failure) && state->requestedCursor) {
        // Back to the newest page: another request, loaded once this one ended.
        state->requestedCursor.reset();
        boost::asio::post(state->executor, [weak] {
          if (const auto held = weak.lock()) syncLoad(held);
        });
      }
      state->notify();
      // A failure also ends the polling; `retry` or another change of the request starts it again.
      co_return;
    }
    state->messages = SubagentTranscriptOrder::merged(state->messages, page->messages, request.cursor.has_value());
    const auto* more = std::get_if<domain::availability::More>(&page->availability);
    state->olderCursor = more ? std::optional<std::string>(more->remoteCursor) : std::nullopt;
    state->loading = false;
    state->notify();
    if (request.terminal || request.cursor) co_return;  // only a running subagent's newest page is polled
    co_await clock->sleep(kSubagentPollInterval);
  }
}

// `running` is kept after a load ends, so an equal request does not load twice. The generation
// goes up before the old task is replaced, so whatever the old one still does finds itself out of
// date.
void syncLoad(const std::shared_ptr<SubagentTranscriptLoader::State>& state) {
  const SubagentTranscriptRequest wanted = state->request();
  if (state->running && *state->running == wanted) return;
  state->running = wanted;
  ++state->generation;
  std::weak_ptr<SubagentTranscriptLoader::State> weak = state;
  const std::uint64_t generation = state->generation;
  state->task = support::ScopedTask<void>(
      support::spawn(state->executor, [weak, generation, wanted]() -> support::Task<void> {
        co_await runLoad(weak, generation, wanted);
      }));
}

}  // namespace

// Another subagent's reference is ignored, since the messages held belong to this id. A new name
// alone is notified but leaves the request equal, so nothing is fetched; a terminal state changes
// it and brings one more load.
void SubagentTranscriptLoader::setChild(domain::SubagentRef child) {
  if (child.id != state_->child.id || child == state_->child) return;
  state_->child = std::move(child);
  state_->notify();
  if (state_->running) syncLoad(state_);
}

void SubagentTranscriptLoader::setActive(bool active) {
  // The `running` test lets the first call through even when it passes false, the initial value.
  if (state_->active == active && state_->running) return;
  state_->active = active;
  syncLoad(state_);
}

void SubagentTranscriptLoader::showOlder() {
  if (!state_->olderCursor) return;
  // A second call before the page arrives sets the same cursor, so the request is equal and the
  // load goes on undisturbed.
  state_->requestedCursor = state_->olderCursor;
  if (state_->running) syncLoad(state_);
}

// The requested cursor is left alone, so after an older page failed on the network the same page
// is fetched again, not the newest.
void SubagentTranscriptLoader::retry() {
  ++state_->retry;
  if (state_->running) syncLoad(state_);
}

}  // namespace varn::ui::conversation
