// The timeline list under the banner of an incomplete synchronisation.
import QtQuick
import Varn.Conversation 1.0

TimelineList {
    anchors.fill: parent
    timeline: timelineView
    banner: timelineBanner
}
