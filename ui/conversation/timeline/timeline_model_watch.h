#pragma once
// What a timeline's view model hears of its list model between two
// refreshes of its rows:
//
// | the model's change                                 | what follows                          |
// | -------------------------------------------------- | ------------------------------------- |
// | a frame                                            | one refresh, queued, for an operation |
// | a message's text or display (or every message's)   | its message row refreshed, queued     |
// | the live tail, a disclosure, thinking opened       | every message row refreshed, queued   |
// | the typing row                                     | `typingChanged`                       |
// | the rows that came below the viewport, in number   | `newBelowChanged`                     |
//
// A message can change without its row (a streamed reply grows): its
// message row is refreshed all the same. Observes the model from its
// construction to its destruction. Plain C++, main thread only.

#include <functional>
#include <set>
#include <string>

#include "timeline/timeline_list_model.h"

namespace varn::ui::conversation {

class TimelineModelWatch {
 public:
  struct Options {
    timeline::TimelineListModel* model = nullptr;  // required; outlives this
    // The queued refresh (each required but `later`'s).
    std::function<void()> refresh;
    std::function<void()> typingChanged;
    std::function<void()> newBelowChanged;
    // Runs a call once the current one has returned (the event loop).
    std::function<void(std::function<void()>)> later;
  };
  // The message rows to refresh.
  struct Changes {
    bool allMessages = false;
    bool rowReads = false;  // a model member the message rows read
    std::set<std::string> messages;
  };

  explicit TimelineModelWatch(Options options);
  ~TimelineModelWatch();
  TimelineModelWatch(const TimelineModelWatch&) = delete;
  TimelineModelWatch& operator=(const TimelineModelWatch&) = delete;

  // What changed since the last take.
  Changes take();

 private:
  void queueRefresh();

  Options options_;
  bool refreshQueued_ = false;
  Changes changes_;  // since the last take
  int publishedNewBelow_ = 0;
  timeline::TimelineListModel::Token token_ = 0;
  timeline::TimelineListModel::Token messagesToken_ = 0;
};

}  // namespace varn::ui::conversation
