// An indeterminate activity mark: eight spokes round a centre, each fainter
// than the one before. It turns while motion is allowed and it can be seen,
// and stands still in that same pose under reduced motion, so a row that
// waits always shows it.
import QtQuick
import Varn.Ui 1.0

Item {
    id: root
    property color color: Theme.secondaryText
    // Held in its pose (reduced motion, a capture that holds every motion).
    property bool still: Theme.reduceMotion
    implicitWidth: 20
    implicitHeight: 20
    Accessible.role: Accessible.Animation

    Item {
        id: spokes
        anchors.centerIn: parent
        width: Math.min(root.width, root.height)
        height: width
        Repeater {
            model: 8
            delegate: Rectangle {
                required property int index
                x: (spokes.width - width) / 2
                width: Math.max(1.5, spokes.width * 0.11)
                height: spokes.height * 0.28
                radius: width / 2
                antialiasing: true
                color: root.color
                // The leading spoke the darkest, the others fading behind it.
                opacity: 1 - index * Theme.tokens.Opacity.spokeStep
                transform: Rotation {
                    origin.x: width / 2
                    origin.y: spokes.height / 2
                    angle: -45 * index
                }
            }
        }
        NumberAnimation on rotation {
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
            running: !root.still && seen.shown
        }
    }
    ShownWatch { id: seen; item: root }
}
