// Lays a presenter's toast over its parent, centred at the top: the message in
// the control font on glass made opaque (the glass's tint over the window's
// ground, so nothing under it shows through), at most 320 points wide, at least 44 high when a
// tap runs an action; a tap dismisses (and then runs the action). It moves in
// from the top edge with a fade, and announces itself to accessibility.
import QtQuick
import Varn.Ui 1.0

Item {
    id: host
    property var presenter: null
    property real topInset: 0
    anchors.fill: parent
    readonly property bool shown: presenter !== null && presenter.shown

    Glass {
        id: toast
        objectName: "toastGround"
        cornerRadius: 12
        color: Qt.tint(Theme.windowBackground, Theme.glassFill)
        anchors.horizontalCenter: parent.horizontalCenter
        y: host.shown ? host.topInset + Theme.spacing.section : -height
        opacity: host.shown ? 1 : 0
        visible: opacity > 0
        width: Math.min(320, label.implicitWidth + 2 * Theme.spacing.rowInset)
        height: Math.max(host.presenter && host.presenter.hasAction ? 44 : 0,
                         label.height + 2 * Theme.spacing.field)
        Behavior on y { enabled: !Theme.reduceMotion; NumberAnimation { duration: 300; easing.type: Easing.OutCubic } }
        Behavior on opacity { enabled: !Theme.reduceMotion; NumberAnimation { duration: 300 } }

        Text {
            id: label
            anchors.centerIn: parent
            width: Math.min(implicitWidth, 320 - 2 * Theme.spacing.rowInset)
            text: host.presenter ? host.presenter.message : ""
            textFormat: Text.PlainText
            font: Theme.fonts.control
            color: Theme.primaryText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        MouseArea {
            anchors.fill: parent
            onClicked: host.presenter.tap()
        }
        Accessible.role: host.presenter && host.presenter.hasAction ? Accessible.Button : Accessible.AlertMessage
        Accessible.name: label.text
    }
}
