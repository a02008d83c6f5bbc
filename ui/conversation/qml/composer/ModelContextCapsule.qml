// The pill beside the composer's card with the conversation's model: its
// name, a dot while a model change is pending, a ring with the share of the
// context window in use and its percentage. A tap opens the details sheet;
// the pill keeps whether it is open. Everything shown is the details
// model's (`ModelContextDetailsModel`); the pill is absent while it has
// nothing to show. Space and Return open the sheet as a tap does.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

MouseArea {
    id: root
    property var details
    property bool showDetail: false
    readonly property color gaugeColor: root.details.warning ? Theme.palette.waiting : Theme.palette.primaryAction

    objectName: "composer.model-context"
    visible: root.details.capsuleShown
    implicitWidth: Math.max(Theme.tokens.Spacing.minimumHit, face.width)
    implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, face.height)
    onClicked: root.showDetail = true
    Accessible.role: Accessible.Button
    Accessible.name: root.details.accessibilityText
    Accessible.onPressAction: root.showDetail = true
    KeyPress.onPressed: root.showDetail = true
    readonly property real focusRingRadius: face.radius

    // The muted fill over the canvas it stands on, opaque: the rows that
    // scroll under the dock do not show through.
    Rectangle {
        anchors.fill: face
        radius: face.radius
        color: Theme.palette.contentCanvas
    }
    Rectangle {
        id: face
        objectName: "composer.model-context.face"
        anchors.centerIn: parent
        width: row.implicitWidth + 18
        height: row.implicitHeight + 2 * Theme.spacing.inline
        radius: height / 2
        color: Theme.palette.mutedFill
        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: Theme.spacing.tight
            Text {
                objectName: "composer.model-context.name"
                visible: text.length > 0
                text: root.details.capsuleName
                textFormat: Text.PlainText
                maximumLineCount: root.details.modelName.length > 0 ? 1 : undefined
                elide: Text.ElideRight
                font: Theme.fonts.metadata
                color: Theme.palette.contentSecondary
                Accessible.ignored: true
            }
            Rectangle {
                objectName: "composer.model-context.pending"
                visible: root.details.pendingShown
                implicitWidth: 7
                implicitHeight: 7
                radius: 3.5
                color: Theme.palette.waiting
                Accessible.name: root.details.pendingLabel
            }
            // The ring: a quaternary track and the share in use from the
            // top, clockwise, its colour deepening along the arc.
            Canvas {
                id: ring
                objectName: "composer.model-context.ring"
                visible: root.details.capsuleRatio >= 0
                implicitWidth: 14
                implicitHeight: 14
                readonly property real ratio: root.details.capsuleRatio
                readonly property color track: Theme.palette.hairline
                readonly property color ink: root.gaugeColor
                onRatioChanged: requestPaint()
                onTrackChanged: requestPaint()
                onInkChanged: requestPaint()
                Accessible.ignored: true
                onPaint: {
                    const context = getContext("2d")
                    context.reset()
                    const middle = width / 2
                    const radius = middle - 1.25
                    context.lineWidth = 2.5
                    context.lineCap = "butt"
                    context.strokeStyle = ring.track
                    context.beginPath()
                    context.arc(middle, middle, radius, 0, 2 * Math.PI)
                    context.stroke()
                    if (ring.ratio <= 0) return
                    const gradient = context.createConicalGradient(middle, middle, Math.PI / 2)
                    gradient.addColorStop(0, ring.ink)
                    gradient.addColorStop(1, Qt.rgba(ring.ink.r, ring.ink.g, ring.ink.b, 0.35))
                    context.strokeStyle = gradient
                    context.lineCap = "round"
                    context.beginPath()
                    context.arc(middle, middle, radius, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * ring.ratio)
                    context.stroke()
                }
            }
            Text {
                objectName: "composer.model-context.percent"
                visible: root.details.capsuleRatio >= 0
                Layout.fillWidth: false
                text: root.details.percentText
                textFormat: Text.PlainText
                maximumLineCount: 1
                font: Theme.fonts.metadata
                color: root.details.warning ? Theme.palette.waiting : Theme.palette.inkSecondaryColor
                Accessible.ignored: true
            }
        }
    }

    ModelContextDetailsSheet {
        details: root.details
        shown: root.showDetail
        onDismissed: root.showDetail = false
    }
}
