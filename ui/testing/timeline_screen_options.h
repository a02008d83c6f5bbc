#pragma once
// The options every host screen that draws a conversation's timeline starts
// from: the screen's list and context on the host's clock, texts, motion
// setting, environment and executors. A screen adds what is its own.

#include <memory>
#include <utility>

#include "ui/conversation/timeline/timeline_services.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/testing/views_host.h"

namespace varn::ui::testing {

inline conversation::TimelineViewModel::Options hostTimelineOptions(
    ViewsHost& host, timeline::TimelineListModel* model,
    std::shared_ptr<timeline::ConversationPresentationContext> context, std::shared_ptr<support::Clock> clock,
    conversation::ViewTasks tasks) {
  conversation::TimelineViewModel::Options view;
  view.model = model;
  view.context = std::move(context);
  view.clock = std::move(clock);
  view.texts = conversation::timelineTexts();
  view.reduceMotion = host.environment().reduceMotion();
  view.environment = &host.environment();
  view.tasks = std::move(tasks);
  return view;
}

}  // namespace varn::ui::testing
