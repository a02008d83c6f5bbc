/*
 * Applies the caller's messages and turns to a new list model as one snapshot, then fills the view
 * options with that model and, when a conversation is named, its context. The model, the context
 * and the view options share one clock, and the model and the view options one text lookup.
 */
#include "ui/conversation/testing/fixture_timeline.h"

#include <utility>

#include "domain/tolm_snapshot.h"
#include "support/clock.h"
#include "timeline/conversation_presentation_context.h"
#include "timeline/timeline_list_model.h"
#include "ui/conversation/message/user_message_model.h"
#include "ui/conversation/timeline_services.h"

namespace varn::ui::conversation::testing {

FixtureTimeline openFixtureTimeline(FixtureTimelineSetup setup) {
  const timeline::TextLookup texts = setup.texts ? std::move(setup.texts) : timelineTexts();
  FixtureTimeline opened;
  timeline::TimelineListModel::Options options;
  options.agentID = std::move(setup.agentID);
  options.clock = setup.clock;
  options.texts = texts;
  opened.model = std::make_shared<timeline::TimelineListModel>(std::move(options));
  domain::TolmSnapshot snapshot;
  snapshot.messages = std::move(setup.messages);
  snapshot.turns = std::move(setup.turns);
  opened.model->apply(snapshot, false);
  if (setup.presented) {
    // Copies the key, which the next line moves out of the setup, so this has to come first.
    opened.view.expansionHistory = std::make_shared<UserMessageExpansionHistory>(*setup.presented);
    opened.context = timeline::ConversationPresentationContext::make(std::move(*setup.presented), setup.clock);
    opened.context->setActive(true);
  }
  // A plain pointer: the returned `model` must be kept alive while these options are in use.
  opened.view.model = opened.model.get();
  opened.view.context = opened.context;
  opened.view.clock = std::move(setup.clock);
  opened.view.texts = texts;
  return opened;
}

}  // namespace varn::ui::conversation::testing
