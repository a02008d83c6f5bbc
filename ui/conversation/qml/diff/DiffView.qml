// One file edit as a collapsible card: the header with the file's name and
// counts, and, while expanded, the unified listing (removed lines red, added
// green, changed characters highlighted), the created style's code block, or
// a note. Draws from a DiffViewModel (`model`).
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    required property var model
    implicitWidth: 360
    implicitHeight: column.implicitHeight + (model.showsCreation ? 12 : 32)

    Rectangle {
        anchors.fill: parent
        visible: !root.model.showsCreation
        radius: 10
        color: Theme.palette.embeddedFill
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: root.model.showsCreation ? 0 : 16
        anchors.topMargin: root.model.showsCreation ? 6 : 16
        anchors.bottomMargin: root.model.showsCreation ? 6 : 16
        spacing: root.model.showsCreation ? 12 : 6

        // The standard header: its line 22 points high, its press area the
        // minimum hit, reaching into the card's padding.
        Item {
            objectName: "diff.header"
            visible: !root.model.showsCreation
            Layout.fillWidth: true
            implicitHeight: Math.max(header.implicitHeight, 22)
            MinimumHitArea { onClicked: root.model.toggle() }
            Accessible.role: Accessible.Button
            Accessible.name: root.model.accessibilityLabel
            RowLayout {
                id: header
                anchors.fill: parent
                spacing: 6
                TolmGlyph {
                    name: "chevron.right"
                    symbolSize: Theme.fonts.fine.pixelSize
                    size: Theme.fonts.fine.pixelSize
                    color: Theme.secondaryText
                    rotation: root.model.expanded ? 90 : 0
                    Accessible.ignored: true
                }
                CodeLangIcon { path: root.model.path }
                Text {
                    Layout.fillWidth: true
                    text: root.model.basename
                    textFormat: Text.PlainText
                    font: Theme.fonts.code
                    color: Theme.primaryText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                DiffCounts { model: root.model; Accessible.ignored: true }
            }
        }

        // The created style's header, pressed over the minimum hit.
        Item {
            objectName: "timeline.file-created"
            visible: root.model.showsCreation
            Layout.fillWidth: true
            implicitHeight: Math.max(created.implicitHeight, 22)
            MinimumHitArea { onClicked: root.model.toggle() }
            Accessible.role: Accessible.Button
            Accessible.name: root.model.accessibilityLabel
            Accessible.description: root.model.accessibilityHint
            RowLayout {
                id: created
                anchors.fill: parent
                spacing: 6
                OutlinePencilGlyph { size: 19; color: Theme.palette.toolHeader; Accessible.ignored: true }
                Text {
                    text: root.model.prefixText + " " + root.model.basename
                    textFormat: Text.PlainText
                    font: Theme.fonts.callout
                    color: Theme.palette.toolHeader
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                DiffCounts { model: root.model; Accessible.ignored: true }
                TolmGlyph {
                    name: root.model.expanded ? "chevron.down" : "chevron.right"
                    size: Theme.fonts.fine.pixelSize
                    symbolSize: Theme.fonts.fine.pixelSize
                    color: Theme.palette.toolHeader
                    Accessible.ignored: true
                }
                Item { Layout.fillWidth: true }
            }
        }

        // The content, while expanded.
        Text {
            visible: root.model.expanded && root.model.noteText.length > 0
            text: root.model.noteText
            textFormat: Text.PlainText
            font: Theme.fonts.fine
            color: Theme.mutedText
        }
        Rectangle {
            objectName: "diff.created-text"
            visible: root.model.expanded && root.model.content === "creation"
            Layout.fillWidth: true
            implicitHeight: createdText.implicitHeight + 16
            radius: 8
            color: Theme.palette.embeddedFill
            Text {
                id: createdText
                x: 8
                y: 8
                width: parent.width - 16
                text: root.model.createdText
                textFormat: Text.PlainText
                font: Theme.fonts.code
                color: Theme.palette.codePlain
                wrapMode: Text.NoWrap
                clip: true
            }
        }
        Flickable {
            objectName: "diff.listing"
            visible: root.model.expanded && root.model.content === "listing"
            Layout.fillWidth: true
            implicitHeight: listing.implicitHeight
            contentWidth: Math.max(width, listing.implicitWidth)
            contentHeight: listing.implicitHeight
            flickableDirection: Flickable.HorizontalFlick
            clip: true
            Column {
                id: listing
                width: Math.max(parent.width, implicitWidth)
                Repeater {
                    model: root.model.expanded && root.model.content === "listing" ? root.model.rows : []
                    delegate: Rectangle {
                        required property var modelData
                        width: listing.width
                        implicitWidth: line.implicitWidth
                        height: line.implicitHeight
                        color: modelData.kind === "removed" ? Qt.alpha(Theme.palette.failure, 0.12)
                             : modelData.kind === "added" ? Qt.alpha(Theme.palette.success, 0.12) : "transparent"
                        readonly property color ink: modelData.kind === "removed" ? Theme.palette.diffRemovedInk
                                                    : modelData.kind === "added" ? Theme.palette.diffAddedInk
                                                    : Theme.primaryText
                        Row {
                            id: line
                            Text { text: modelData.before; textFormat: Text.PlainText; font: Theme.fonts.code; color: parent.parent.ink }
                            Rectangle {
                                width: mark.implicitWidth
                                height: mark.implicitHeight
                                visible: modelData.highlight.length > 0
                                color: modelData.kind === "removed" ? Qt.alpha(Theme.palette.failure, 0.35)
                                                                     : Qt.alpha(Theme.palette.success, 0.35)
                                Text { id: mark; text: modelData.highlight; textFormat: Text.PlainText; font: Theme.fonts.code; color: parent.parent.parent.ink }
                            }
                            Text { text: modelData.after; textFormat: Text.PlainText; font: Theme.fonts.code; color: parent.parent.ink }
                        }
                    }
                }
            }
        }
    }
}
