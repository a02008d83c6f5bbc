#pragma once
// The conversation screen's room as QML asks for it (the screen model's
// `room`): each call converts to ScreenRoomRules (screen_room_rules.h),
// which says what it returns.

#include <QObject>

namespace varn::ui::conversation {

class ScreenRoomModel : public QObject {
  Q_OBJECT

 public:
  explicit ScreenRoomModel(QObject* parent = nullptr) : QObject(parent) {}

  Q_INVOKABLE static double queueDrawerRoom(double aboveFoot, double leastRise, double recordsLeast = 0,
                                            double recordsWhole = 0);
  Q_INVOKABLE static double timelineRoomUnderDrawer(double aboveFoot, double leastRise, double recordsLeast = 0,
                                                    double recordsWhole = 0);
  Q_INVOKABLE static double roomAboveDock(double typingRoom, double recordsLeast, double recordsWhole,
                                          double drawerRise);
  Q_INVOKABLE static double recordsTop(double listTop, double floor, double recordsHeight, double timelineKept,
                                       double typingRoom, double recordsLeast);
  Q_INVOKABLE static double columnWidth(double windowWidth);
};

}  // namespace varn::ui::conversation
