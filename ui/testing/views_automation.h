#pragma once
// The UI automation channel of the views host: a driver writes
// "request.json" into the control directory and reads back what the host's
// views show (observability/automation/semantic_control_channel.h).
//
// The host answers the channel's four providers from the screen it shows:
// - the semantic state: the page of the screen, its conversation, the
//   fixture hosts and conversations with their open permission requests
//   (those the fake host has not had an answer for);
// - the UI observation: the window, one surface per screen (its id the
//   screen's name) whose subviews are the screen's named elements (the role
//   is the objectName, the index counts the elements of one name), and the
//   theme's palette colours and spacing lengths;
// - the motion trace: the events the screens report (ViewsHost::recordMotion);
// - the actions: `navigate` (params "screen": opens the screen of that name
//   once the action's result is written, and takes the next request only
//   when it is open) and those of the screen on show
//   (ViewsScreenModels::onAction). Any other action is refused with
//   "action_rejected".
//
// With a capture directory, the driver's actions are captured once they come
// to rest: `captureQuiet` after the last action the channel had carried out
// (a navigation among them), "motion-capture.json" there is written anew
// with the motion trace and the UI observation of that moment, the capture's
// generation and the count of actions it follows; a capture that an action
// overtakes is not kept (observability/automation/ui_motion_capture.h).
//
// The host ticks the channel itself, one tick at a time: at the channel's
// poll interval, as soon as a request appears in the control directory, and
// once a screen has opened; no tick starts while a screen opens or waits to
// open, so that a request read after a navigate meets the screen it
// brought, however soon the driver wrote it. One tick at a time, a tick
// never finds the request of a tick still under way (which the channel
// would answer as a duplicate); the providers answer at once, without
// suspending. No audit hook: the channel keeps "semantic-actions.jsonl".
// Main thread only.

#include <QObject>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "observability/automation/semantic_action.h"
#include "observability/automation/semantic_state.h"
#include "observability/automation/ui_observation.h"

namespace varn::ui::testing {

class ViewsHost;
class ViewsScreenRegistry;

class ViewsAutomation : public QObject {
  Q_OBJECT

 public:
  // Requests admitted per minute: far more than a test sends.
  static constexpr std::int64_t rateLimitPerMinute = 600;
  // How long the driver's actions rest before their motion is captured.
  static constexpr std::chrono::milliseconds captureQuiet{500};
  static constexpr std::string_view captureFileName = "motion-capture.json";

  // Makes the channel over `controlDirectory` (made 0700 when missing).
  ViewsAutomation(ViewsHost& host, const ViewsScreenRegistry& registry, std::string controlDirectory,
                  QObject* parent = nullptr);
  ~ViewsAutomation() override;

  // Starts the polls and the watch of the directory.
  void start();
  // Takes a pending request now, or as soon as the tick running or the
  // screen opening is done.
  void step();
  // Captures the motion after the driver's actions into `directory` (made
  // 0700 with its parents when missing).
  void captureMotionInto(std::string directory);

  // What the providers answer, for the host's own tests.
  observability::SemanticState state() const;
  observability::UIObservationSnapshot observation();
  observability::SemanticActionResult execute(const observability::SemanticActionRequest& request);

 private:
  void noteAction();
  void captureWhenQuiet(std::chrono::milliseconds wait);
  void captureIfQuiet();

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace varn::ui::testing
