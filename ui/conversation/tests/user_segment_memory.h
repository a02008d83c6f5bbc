#pragma once
// A long user segment the reader opens, and its bubble made again after its
// delegate went (scrolled away and back): the timeline tests read it through
// this, whatever made the timeline.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QVariant>

#include <functional>
#include <memory>

#include "ui/conversation/message/message_row_model.h"
#include "ui/conversation/message/user_message_model.h"
#include "ui/conversation/timeline/message_row_ref_model.h"
#include "ui/conversation/timeline/timeline_view_model.h"

namespace varn::ui::conversation::testing {

// The bubble of the user text in the row at `row`, made for `holder`.
inline UserMessageModel* userBubble(TimelineViewModel& view, int row, QObject* holder) {
  auto* ref = static_cast<MessageRowRefModel*>(view.messageRowRef(row, holder));
  if (!ref || !ref->messageRow()) return nullptr;
  for (const QVariant& entry : ref->messageRow()->rows()) {
    const QVariantMap map = entry.toMap();
    if (map.value("kind").toString() == QStringLiteral("userText")) {
      return qobject_cast<UserMessageModel*>(map.value("model").value<QObject*>());
    }
  }
  return nullptr;
}

struct ReopenedSegment {
  bool found = false;        // both bubbles were made
  bool cutAtFirst = false;   // the first bubble showed its segment cut
  bool openedFirst = false;  // reading it in full opened it
  bool cutAgain = false;     // the bubble made again shows it cut
};

// The reader opens the first segment of the row's bubble; the bubble's
// delegate goes and a new one is made. `settle` runs the views' work.
inline ReopenedSegment openThenMakeAgain(TimelineViewModel& view, int row, const std::function<void()>& settle) {
  const auto cut = [](UserMessageModel* model) { return model->segments().at(0).toMap().value("cut").toBool(); };
  ReopenedSegment seen;
  auto holder = std::make_unique<QObject>();
  UserMessageModel* first = userBubble(view, row, holder.get());
  if (!first) return seen;
  seen.cutAtFirst = cut(first);
  first->readFull(0);
  settle();
  seen.openedFirst = !cut(first);
  holder.reset();  // the delegate goes, and its row with it
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  auto again = std::make_unique<QObject>();
  UserMessageModel* second = userBubble(view, row, again.get());
  if (!second) return seen;
  seen.found = true;
  seen.cutAgain = cut(second);
  return seen;
}

}  // namespace varn::ui::conversation::testing
