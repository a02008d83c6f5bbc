#pragma once
// The read-only transcript of one subagent, as its picker shows it: the
// pages its presenter's fetch answers, merged, ordered and kept free of
// repeated ids; the load that runs for the request in effect (the cursor the
// reader asked for, the retry count, the subagent's terminal state and
// whether the scene is active); polling of the newest page every 3 seconds
// while the subagent runs and no older page was asked for; and how a failure
// shows. No toolkit: the view model draws from it.
//
// The load: one task at a time on the main executor, cancelled and started
// anew whenever the request changes; a task that was cancelled or replaced
// writes nothing after its fetch or its wait. A newest page replaces what is
// shown; an older page is merged in, a message already shown winning over
// the page's. A page with an issue counts as an invalid cursor; an
// unavailable page without messages fails with its own error. A failure
// keeps the messages shown, and an invalid cursor while an older page was
// asked for drops that request, so loading starts again from the newest
// page.
//
// Main thread only (the executor's); the clock and the fetch outlive it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/chat_message.h"
#include "domain/history_page.h"
#include "domain/subagent_ref.h"
#include "support/task.h"

namespace varn::support {
class Clock;
}

namespace varn::ui::conversation {

// Fetches one page of a subagent's transcript: the newest without a cursor,
// else the page before the cursor an earlier page offered. May fail; a
// `support::Error` of `domain::TranscriptSyncError` is told apart by case.
using SubagentPageRead =
    std::function<support::Task<domain::HistoryPage>(std::string childID, std::optional<std::string> cursor)>;

// What the running load was started for; another value starts another load.
struct SubagentTranscriptRequest {
  std::optional<std::string> cursor;  // none: the newest page
  std::int64_t retry = 0;
  std::optional<domain::SubagentTerminal> terminal;
  bool active = false;
  friend bool operator==(const SubagentTranscriptRequest&, const SubagentTranscriptRequest&) = default;
};

// The one element above the messages: the failure with its retry, the
// progress indicator, the older-page button, the empty text, or nothing.
enum class SubagentTranscriptTop { failed, loading, older, empty, none };

namespace SubagentTranscriptOrder {
// Ascending by position value (0 without a position), then creation time,
// then id.
bool precedes(const domain::ChatMessage& a, const domain::ChatMessage& b);
// What is shown after a page: a newest page (`older` false) replaces
// `shown`, the later of two messages of one id in it winning; an older page
// adds the messages whose ids are not shown yet. Ordered by `precedes`.
std::vector<domain::ChatMessage> merged(const std::vector<domain::ChatMessage>& shown,
                                        const std::vector<domain::ChatMessage>& page, bool older);
}  // namespace SubagentTranscriptOrder

class SubagentTranscriptLoader {
 public:
  struct Options {
    domain::SubagentRef child;
    SubagentPageRead read;        // required
    support::Executor executor;   // the main executor
    support::Clock* clock = nullptr;  // required: the 3-second waits between polls
    std::function<void()> changed;    // after every change of what is shown
  };

  explicit SubagentTranscriptLoader(Options options);
  ~SubagentTranscriptLoader();  // cancels the running load
  SubagentTranscriptLoader(const SubagentTranscriptLoader&) = delete;
  SubagentTranscriptLoader& operator=(const SubagentTranscriptLoader&) = delete;

  const domain::SubagentRef& child() const;
  const std::vector<domain::ChatMessage>& messages() const;
  const std::optional<std::string>& olderCursor() const;
  const std::optional<std::string>& requestedCursor() const;
  std::int64_t retryCount() const;
  bool loading() const;  // true from the start until the first page or failure
  bool failed() const;
  SubagentTranscriptTop top() const;
  SubagentTranscriptRequest request() const;

  // The presenter's newer reference of the same subagent (its terminal
  // state may have changed); a reference of another id is ignored.
  void setChild(domain::SubagentRef child);
  // Whether the scene is active: an inactive one loads nothing. Starts
  // inactive; the first activation starts the first load.
  void setActive(bool active);
  // The older-page button: asks for the page before the offered cursor.
  void showOlder();
  // The retry button: the same page again.
  void retry();

  struct State;  // defined beside the load, in the .cpp

 private:
  std::shared_ptr<State> state_;
};

}  // namespace varn::ui::conversation
