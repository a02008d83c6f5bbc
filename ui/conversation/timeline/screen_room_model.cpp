/*
 * Passes QML's questions about the screen's room on to ScreenRoomRules, argument for argument, and
 * keeps no state, so the limits are worked out there alone.
 */
#include "ui/conversation/timeline/screen_room_model.h"

#include "ui/conversation/timeline/screen_room_rules.h"

namespace varn::ui::conversation {

// QML may leave out the two record lengths; they then arrive as 0, and no room is held back for
// records.
double ScreenRoomModel::queueDrawerRoom(double aboveFoot, double leastRise, double recordsLeast,
                                        double recordsWhole) {
  return ScreenRoomRules::queueDrawerRoom(aboveFoot, leastRise, recordsLeast, recordsWhole);
}
double ScreenRoomModel::timelineRoomUnderDrawer(double aboveFoot, double leastRise, double recordsLeast,
                                                double recordsWhole) {
  return ScreenRoomRules::timelineRoomUnderDrawer(aboveFoot, leastRise, recordsLeast, recordsWhole);
}
double ScreenRoomModel::roomAboveDock(double typingRoom, double recordsLeast, double recordsWhole,
                                      double drawerRise) {
  return ScreenRoomRules::roomAboveDock(typingRoom, recordsLeast, recordsWhole, drawerRise);
}
// All six arguments are plain doubles, so a swapped pair still compiles: keep their order the same
// here and in the rules.
double ScreenRoomModel::recordsTop(double listTop, double floor, double recordsHeight, double timelineKept,
                                   double typingRoom, double recordsLeast) {
  return ScreenRoomRules::recordsTop(listTop, floor, recordsHeight, timelineKept, typingRoom, recordsLeast);
}
double ScreenRoomModel::columnWidth(double windowWidth) { return ScreenRoomRules::columnWidth(windowWidth); }

}  // namespace varn::ui::conversation
