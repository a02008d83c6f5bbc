#pragma once
// A conversation's timeline opened over fixture messages, the way the views'
// tests and the views host's screens open one: the list model on the caller's
// clock with the messages applied once as a stored snapshot, an active
// presentation context and a memory of expanded user segments when the caller
// names the conversation, and the view model's options over them. The caller
// adds the options that are its own, changes the list where it must (a turn
// expanded) and makes the view model.
// Tests only: never linked by the product.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/chat_message.h"
#include "domain/chat_turn.h"
#include "domain/conversation_key.h"
#include "timeline/timeline_texts.h"
#include "ui/conversation/timeline/timeline_view_model.h"

namespace varn::support {
class Clock;
}

namespace varn::timeline {
class ConversationPresentationContext;
class TimelineListModel;
}  // namespace varn::timeline

namespace varn::ui::conversation::testing {

// Every field has a default, so that a setup names only what it sets.
struct FixtureTimelineSetup {
  std::shared_ptr<support::Clock> clock = {};  // required
  std::string agentID = "a1";
  std::vector<domain::ChatMessage> messages = {};
  std::vector<domain::ChatTurn> turns = {};
  // The conversation whose presentation context the list runs in, made
  // active; none: the list runs without one.
  std::optional<domain::ConversationKey> presented = std::nullopt;
  timeline::TextLookup texts = {};  // none: the timeline's own (timelineTexts)
};

struct FixtureTimeline {
  std::shared_ptr<timeline::TimelineListModel> model;
  std::shared_ptr<timeline::ConversationPresentationContext> context;
  // Over `model` and `context`, on the setup's clock and texts.
  TimelineViewModel::Options view;
};

FixtureTimeline openFixtureTimeline(FixtureTimelineSetup setup);

}  // namespace varn::ui::conversation::testing
