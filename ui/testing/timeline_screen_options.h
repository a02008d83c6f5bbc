#pragma once
// How every host screen that draws a conversation's timeline opens it: the
// fixture timeline on the host's clock, with the view options every such
// screen shares (texts, motion setting, environment, executors), and how it
// shows it. A screen adds what is its own.

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <memory>
#include <utility>

#include "support/clock.h"
#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/testing/fixture_timeline.h"
#include "ui/conversation/timeline/timeline_view_model.h"
#include "ui/testing/views_host.h"
#include "ui/testing/views_screen_registry.h"

namespace varn::ui::testing {

// The host's clock as the timeline's models hold it; the host outlives every
// screen it opens, so the pointer owns nothing.
inline std::shared_ptr<support::Clock> hostClock(const conversation::ViewTasks& tasks) {
  return std::shared_ptr<support::Clock>(std::shared_ptr<void>{}, tasks.clock);
}

// `setup`'s clock is the host's.
inline conversation::testing::FixtureTimeline openHostTimeline(ViewsHost& host,
                                                               conversation::testing::FixtureTimelineSetup setup) {
  const conversation::ViewTasks tasks = host.tasks();
  setup.clock = hostClock(tasks);
  conversation::testing::FixtureTimeline opened = conversation::testing::openFixtureTimeline(std::move(setup));
  opened.view.reduceMotion = host.environment().reduceMotion();
  opened.view.environment = &host.environment();
  opened.view.tasks = tasks;
  return opened;
}

// The screen's QML sees `view` as "timelineView", and the screen is drawn
// once the list no longer awaits its opening anchor.
inline void showHostTimeline(ViewsScreenModels& models, conversation::TimelineViewModel* view) {
  models.exposeValue("timelineView", QVariant::fromValue(static_cast<QObject*>(view)));
  const QPointer<conversation::TimelineViewModel> shown(view);
  models.settled = [shown] { return !conversation::anyAwaitingInitialAnchor({shown.data()}); };
}

}  // namespace varn::ui::testing
