// The timeline list over the screen's timeline; the host sets its other
// properties (its bottom fade) as it makes the screen.
import QtQuick
import Varn.Conversation 1.0

TimelineList {
    anchors.fill: parent
    timeline: timelineView
}
