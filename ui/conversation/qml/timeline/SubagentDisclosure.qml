// A turn's subagents under its rows: one summary line per row of the block
// (the robot, the count's title, a chevron pointing right while closed and
// down while open) that opens and closes its list of name sentences, each
// with only the name in the colour of how that subagent ended. The view
// model says every text, colour and open state; a tap on a sentence stops
// there. A summary is a Tab stop that Space and Return toggle, keeping the
// focus.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Column {
    id: root
    property var model: null
    // The robot's side grows and shrinks with the text size.
    readonly property real robotSide: Theme.tokens.Timeline.summaryIconSide * Theme.textScale
    objectName: "subagent.disclosure"
    spacing: 0
    // The row whose summary a key toggled: its summary takes the focus
    // again once the rows are made anew from the model's.
    property string keyToggled

    Repeater {
        model: root.model ? root.model.rows : []
        delegate: Column {
            id: entry
            required property var modelData
            width: root.width
            spacing: 0

            MouseArea {
                id: summary
                objectName: entry.modelData.objectName
                width: entry.width
                // Stacked rows: each at least the minimum hit high.
                height: Math.max(Theme.tokens.Spacing.minimumHit, summaryLine.implicitHeight + 2 * Theme.spacing.tight)
                onClicked: root.model.toggle(entry.modelData.kind)
                Accessible.role: Accessible.Button
                Accessible.name: entry.modelData.title
                Accessible.onPressAction: root.model.toggle(entry.modelData.kind)
                KeyPress.onPressed: {
                    root.keyToggled = entry.modelData.kind
                    root.model.toggle(entry.modelData.kind)
                }
                Component.onCompleted: {
                    if (root.keyToggled !== entry.modelData.kind) return
                    root.keyToggled = ""
                    summary.forceActiveFocus(Qt.TabFocusReason)
                }
                Row {
                    id: summaryLine
                    x: Theme.spacing.rowInset
                    y: (parent.height - implicitHeight) / 2
                    width: Math.max(0, parent.width - 2 * Theme.spacing.rowInset)
                    spacing: Theme.spacing.field
                    TolmGlyph {
                        id: robot
                        anchors.verticalCenter: parent.verticalCenter
                        name: "lucide-bot"
                        size: root.robotSide
                        color: Theme.palette.subagentSummaryInk
                        Accessible.ignored: true
                    }
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: Theme.spacing.inline
                        Text {
                            id: title
                            anchors.verticalCenter: parent.verticalCenter
                            width: Math.min(implicitWidth, Math.max(0, summaryLine.width - robot.width - summaryLine.spacing
                                                                     - chevron.width - parent.spacing))
                            text: entry.modelData.title
                            textFormat: Text.PlainText
                            maximumLineCount: 1
                            elide: Text.ElideRight
                            font: Theme.fonts.callout
                            color: Theme.palette.subagentSummaryInk
                            Accessible.ignored: true
                        }
                        TolmGlyph {
                            id: chevron
                            objectName: "subagent.chevron." + entry.modelData.kind
                            anchors.verticalCenter: parent.verticalCenter
                            name: entry.modelData.chevron
                            size: Theme.fonts.fine.pixelSize
                            symbolSize: Theme.fonts.fine.pixelSize
                            color: Theme.palette.subagentSummaryInk
                            Accessible.ignored: true
                        }
                    }
                }
            }

            // The list follows the owner's flag; it comes and goes with the
            // default transition unless motion is reduced.
            Item {
                id: list
                readonly property bool open: entry.modelData.expanded
                readonly property real openHeight: Theme.spacing.tight + lines.implicitHeight + Theme.spacing.block
                width: entry.width
                height: open ? openHeight : 0
                opacity: open ? 1 : 0
                visible: height > 0
                clip: true
                Behavior on height {
                    enabled: root.model !== null && root.model.animated
                    NumberAnimation { duration: 350; easing.type: Easing.InOutQuad }
                }
                Behavior on opacity {
                    enabled: root.model !== null && root.model.animated
                    NumberAnimation { duration: 350; easing.type: Easing.InOutQuad }
                }
                Column {
                    id: lines
                    x: Theme.spacing.rowInset
                    y: Theme.spacing.tight
                    width: Math.max(0, parent.width - 2 * Theme.spacing.rowInset)
                    spacing: Theme.spacing.inline
                    Repeater {
                        model: entry.modelData.lines
                        delegate: Item {
                            id: sentence
                            required property var modelData
                            objectName: modelData.objectName
                            width: lines.width
                            height: Math.max(prefix.implicitHeight, named.implicitHeight)
                            Accessible.role: Accessible.StaticText
                            Accessible.name: modelData.full
                            // One line cut at its end: the prefix keeps its
                            // room first, then the name, then what follows.
                            Row {
                                Text {
                                    id: prefix
                                    width: Math.min(implicitWidth, sentence.width)
                                    text: sentence.modelData.prefix
                                    textFormat: Text.PlainText
                                    maximumLineCount: 1
                                    elide: Text.ElideRight
                                    font: Theme.fonts.fine
                                    color: Theme.palette.subagentDetailInk
                                    Accessible.ignored: true
                                }
                                Text {
                                    id: named
                                    visible: text.length > 0
                                    width: Math.min(implicitWidth, Math.max(0, sentence.width - prefix.width))
                                    text: sentence.modelData.name
                                    textFormat: Text.PlainText
                                    maximumLineCount: 1
                                    elide: Text.ElideRight
                                    font: Theme.fonts.fine
                                    color: Theme.palette[sentence.modelData.nameInk]
                                    Accessible.ignored: true
                                }
                                Text {
                                    visible: text.length > 0
                                    width: Math.min(implicitWidth, Math.max(0, sentence.width - prefix.width - named.width))
                                    text: sentence.modelData.suffix
                                    textFormat: Text.PlainText
                                    maximumLineCount: 1
                                    elide: Text.ElideRight
                                    font: Theme.fonts.fine
                                    color: Theme.palette.subagentDetailInk
                                    Accessible.ignored: true
                                }
                            }
                            // A tap on a sentence is taken here and does nothing.
                            MouseArea { anchors.fill: parent }
                        }
                    }
                }
            }
        }
    }
}
