// A switch in the theme's colours: the accent when on; off, a control grey
// track that stands apart from the card in either appearance, with a light
// knob (the platform style's off track is dark grey on a dark card).
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0

Switch {
    id: control
    readonly property color trackColor: control.checked ? Theme.controls.highlight
                                                        : (Theme.dark ? Theme.controls.light : Theme.controls.mid)
    indicator: Rectangle {
        objectName: "switchTrack"
        implicitWidth: 36
        implicitHeight: 20
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.trackColor
        opacity: control.enabled ? 1 : 0.45
        Rectangle {
            objectName: "switchKnob"
            width: parent.height - 4
            height: width
            radius: width / 2
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: control.down ? Theme.controls.midlight : Theme.controls.brightText
            border.width: 0.5
            border.color: Theme.controls.dark
            Behavior on x { enabled: !Theme.reduceMotion; NumberAnimation { duration: 120 } }
        }
    }
    contentItem: Item { }
    padding: 2
    // The track and its padding, whatever the platform style adds for a label.
    implicitWidth: indicator.implicitWidth + leftPadding + rightPadding
    implicitHeight: indicator.implicitHeight + topPadding + bottomPadding
}
