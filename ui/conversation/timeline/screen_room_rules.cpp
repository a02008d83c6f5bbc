/*
 * Divides the screen's height by clamping: each height function first brings its lengths to finite
 * values, then limits what one part takes by what the others must keep. The timeline's room is
 * worked out from the drawer's, so the two agree for the same arguments.
 */
#include "ui/conversation/timeline/screen_room_rules.h"

#include <algorithm>
#include <cmath>

#include "ui/conversation/composer/attention_layout.h"

namespace varn::ui::conversation::ScreenRoomRules {

namespace {
double roomLength(double value) { return std::isfinite(value) ? std::max(value, 0.0) : 0.0; }
}  // namespace

double queueDrawerRoom(double aboveFoot, double leastRise, double recordsLeast, double recordsWhole) {
  const double room = roomLength(aboveFoot);
  const double rise = roomLength(leastRise);
  const double least = std::min(roomLength(recordsLeast), room);
  const double whole = std::max(roomLength(recordsWhole), least);
  // Under the first record whole; else as far as the drawer's first row
  // needs, never into what shows that record's controls.
  double cap = room - whole;
  // With 600 points of room, a rise of 100 and a first record of 150, the cap is 450 and the
  // drawer gets its two thirds, 400. With a record of 550 the cap of 50 is below the rise, so it
  // becomes 100, provided the record's controls leave that much.
  if (cap < rise) cap = std::min(rise, room - least);
  return std::clamp(std::min(std::max(room * (1 - kTimelineShareUnderDrawer), rise), cap), 0.0, room);
}

double timelineRoomUnderDrawer(double aboveFoot, double leastRise, double recordsLeast, double recordsWhole) {
  const double room = roomLength(aboveFoot);
  const double drawer = queueDrawerRoom(room, leastRise, recordsLeast, recordsWhole);
  // A first record taller than what is left would make this negative, hence the floor at 0.
  return std::max(room - drawer - roomLength(recordsWhole), 0.0);
}

double roomAboveDock(double typingRoom, double recordsLeast, double recordsWhole, double drawerRise) {
  const double rise = roomLength(drawerRise);
  // Without a risen drawer only the record's controls count; the max guards against a whole length
  // given smaller than its controls.
  const double records =
      rise > 0 ? std::max(roomLength(recordsWhole), roomLength(recordsLeast)) : roomLength(recordsLeast);
  return roomLength(typingRoom) + rise + records;
}

double recordsTop(double listTop, double floor, double recordsHeight, double timelineKept, double typingRoom,
                  double recordsLeast) {
  const double top = std::isfinite(listTop) ? listTop : 0;
  const double bottom = std::isfinite(floor) ? floor : top;
  const double room = std::max(bottom - top, 0.0);
  const double least = std::min(roomLength(recordsLeast), room);
  // Limited to room - least, which also keeps the clamp's lower bound from passing its upper. With
  // 500 points of room, 600 of records, 200 kept and controls of 80, the records begin 200 below
  // the top.
  const double kept = std::min(std::max(roomLength(timelineKept), roomLength(typingRoom)), room - least);
  // A floor above the list's top leaves a room of 0, and the floor itself is returned.
  return std::min(bottom, top + std::clamp(room - roomLength(recordsHeight), kept, room));
}

double columnWidth(double windowWidth) { return AttentionLayout::columnWidth(windowWidth); }

}  // namespace varn::ui::conversation::ScreenRoomRules
