#pragma once
// How the conversation screen shares its height and width between the
// timeline, the question records, the queue's drawer and the docked card,
// in points. Every length argument that is NaN, an infinity or negative
// counts as 0. Plain C++; pure; thread-safe.

namespace varn::ui::conversation::ScreenRoomRules {

// The most the queue's drawer may rise above what stands at the foot,
// with `aboveFoot` points between the list's top and the foot: two thirds
// of them (a third stays the timeline's), or as much more of them as its
// least rise (its grabber and first row) takes, never more. The question
// records ride above the drawer and scroll in what is left them: the
// drawer leaves them their first record whole (`recordsWhole`) where its
// least rise allows, and what shows that record's controls whole
// (`recordsLeast`) always; none without records. The timeline keeps the
// rest (`timelineRoomUnderDrawer`), less what the first record needs.
inline constexpr double kTimelineShareUnderDrawer = 1.0 / 3;
double queueDrawerRoom(double aboveFoot, double leastRise, double recordsLeast = 0, double recordsWhole = 0);
double timelineRoomUnderDrawer(double aboveFoot, double leastRise, double recordsLeast = 0, double recordsWhole = 0);

// The room kept above the docked card for what stands there: the
// timeline's typing row while the agent works (`typingRoom`, with its
// gaps), and beside the queue's risen drawer (`drawerRise`: its grabber
// and its rows) the drawer and the first question record whole, else
// that record's controls (`recordsLeast`; none without records). The
// card yields to it down to what its request shows at rest
// (AttentionDeckModel, `above`).
double roomAboveDock(double typingRoom, double recordsLeast, double recordsWhole, double drawerRise);

// Where the question records' room begins, between the list's top and
// what stands under them (`floor`): they take what they need
// (`recordsHeight`), under the timeline's room (`timelineKept`, and its
// typing row, `typingRoom`), never into their first record's controls
// (`recordsLeast`).
double recordsTop(double listTop, double floor, double recordsHeight, double timelineKept, double typingRoom,
                  double recordsLeast);

// The one column of the rows, the records and the dock in a window that
// wide, centred in it.
double columnWidth(double windowWidth);

}  // namespace varn::ui::conversation::ScreenRoomRules
