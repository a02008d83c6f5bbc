#pragma once
// What a timeline row shows of one message, without the toolkit: the
// message's display with the archived command kinds applied and cut at its
// turn's fold, whether it is the live tail, the copy text, the annotations
// its reply refers to, and the reply actions (copy, share, time) under the
// reply that concludes a turn. And the short dimming a row plays when one of
// its messages was just replaced by a live update.
//
// Everything is derived again at each evaluation from the model's current
// state; nothing here keeps a message. Main thread only, like the model.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/assistant_actions.h"
#include "domain/conversation_annotation.h"
#include "renderer/display_message.h"
#include "support/date.h"
#include "support/shared_text.h"
#include "timeline/timeline_rows.h"

namespace varn::support {
class CalendarZone;
}

namespace varn::renderer {
class DisplayEntry;
}

namespace varn::timeline {

class TimelineListModel;

namespace MessageRowRef {

// The display without the nodes before the fold: those in front of the first
// node whose part index is `visibleFromPart` or more (every node when none
// is). None, or a display without part indices, keeps every node; later
// nodes stay whatever their part index.
renderer::DisplayMessage sliceAtFold(renderer::DisplayMessage display, std::optional<std::int64_t> visibleFromPart);

// The turn's annotations when an agent reply's text (not its thinking) names
// one (":codex-annotation"); none otherwise.
std::vector<domain::ConversationAnnotation> annotationsReferenced(const TimelineListModel& model,
                                                                  const std::string& messageID,
                                                                  const renderer::DisplayMessage& display);

// What the timeline admits of the reply actions, and the calendar and
// locale their time is written in.
struct ActionSettings {
  bool allowsMessageShare = false;
  bool showsTimelineTimestamp = false;
  support::Date now;
  const support::CalendarZone* calendar = nullptr;  // required
  std::string locale;
};

// The actions under a concluding reply that has a visible text and is no
// longer streaming: its copy text always, the share of the turn's prompt and
// the time as admitted. None for other presentations and without copy text.
std::optional<domain::AssistantActionRow> replyActions(const TimelineListModel& model, const std::string& messageID,
                                                       const renderer::DisplayMessage& sliced,
                                                       ReplyPresentation presentation,
                                                       const std::optional<support::SharedText>& copyText,
                                                       const ActionSettings& settings);

// What the row view draws of its message.
struct Presented {
  renderer::DisplayMessage display;  // archived command kinds applied, cut at the fold
  bool isOpenTail = false;           // still streaming
  bool aggregatesTools = false;      // no tool card of it is open
  std::optional<support::SharedText> copyText;
  std::vector<domain::ConversationAnnotation> replyAnnotations;
  bool rendersProcessText = false;
  bool separatesFinalAnswer = false;
  std::optional<domain::AssistantActionRow> actions;
};

// None when the model has no display entry for the row's message.
std::optional<Presented> present(const TimelineListModel& model, const TimelineRow& row,
                                 const ActionSettings& settings);

}  // namespace MessageRowRef

// The dimming of a row whose messages were just replaced by a live update.
// Each change of the entries' marks consumes every mark; when one was younger
// than a second, the revision grows by one and the row plays one pulse: its
// opacity jumps to 0.72 and eases back to 1 over 0.15 s. With reduced motion
// the marks are consumed and nothing plays.
class TimelineLiveRefresh {
 public:
  static constexpr double kDimmedOpacity = 0.72;
  static constexpr double kPulseSeconds = 0.15;

  // Consumes the marks of every entry (null entries left out); true when a
  // pulse is to play. A call made while the marks are being consumed (an
  // entry tells its readers that its mark was cleared) does nothing.
  bool marksChanged(const std::vector<std::shared_ptr<renderer::DisplayEntry>>& entries, bool reduceMotion);
  std::int64_t revision() const { return revision_; }

 private:
  std::int64_t revision_ = 0;
  bool consuming_ = false;
};

}  // namespace varn::timeline
