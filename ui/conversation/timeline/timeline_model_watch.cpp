// The list model's changes a timeline's view model refreshes its rows for.
#include "ui/conversation/timeline/timeline_model_watch.h"

#include <stdexcept>
#include <utility>

namespace varn::ui::conversation {

TimelineModelWatch::TimelineModelWatch(Options options) : options_(std::move(options)) {
  if (!options_.model || !options_.refresh || !options_.typingChanged || !options_.newBelowChanged ||
      !options_.later) {
    throw std::invalid_argument("TimelineModelWatch needs the model and its hooks");
  }
  token_ = options_.model->observe([this](timeline::TimelineListModel::Member member) {
    using Member = timeline::TimelineListModel::Member;
    switch (member) {
      case Member::frameVersion:
        queueRefresh();
        break;
      case Member::typing:
        options_.typingChanged();
        break;
      case Member::scroll:
        if (const auto count = static_cast<int>(options_.model->scroll().newBelowCount); count != publishedNewBelow_) {
          publishedNewBelow_ = count;
          options_.newBelowChanged();
        }
        break;
      case Member::streamingIDs:
      case Member::toolDisclosures:
      case Member::toolGroupDisclosures:
      case Member::manuallyOpenThinking:
        // What the message rows read besides their own messages and rows
        // (the live tail, the disclosures): a change that leaves every row
        // as it was still reaches the messages they draw.
        changes_.rowReads = true;
        queueRefresh();
        break;
      default:
        break;
    }
  });
  messagesToken_ = options_.model->observeMessages([this](const std::string* messageID) {
    if (messageID) {
      changes_.messages.insert(*messageID);
    } else {
      changes_.allMessages = true;
    }
    queueRefresh();
  });
}

TimelineModelWatch::~TimelineModelWatch() {
  options_.model->unobserveMessages(messagesToken_);
  options_.model->unobserve(token_);
}

TimelineModelWatch::Changes TimelineModelWatch::take() { return std::exchange(changes_, {}); }

void TimelineModelWatch::queueRefresh() {
  // The model tells this in the middle of its operation: the rows are
  // brought up to date once it has ended, one refresh for all its frames.
  if (refreshQueued_) return;
  refreshQueued_ = true;
  options_.later([this] {
    refreshQueued_ = false;
    options_.refresh();
  });
}

}  // namespace varn::ui::conversation
