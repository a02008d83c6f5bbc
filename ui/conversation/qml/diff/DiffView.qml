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
            Accessible.onPressAction: root.model.toggle()
            KeyPress.onPressed: root.model.toggle()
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
                MarkedText {
                    Layout.fillWidth: true
                    text: root.model.basename
                    marks: root.model.basenameMarks
                    font: Theme.fonts.code
                    color: Theme.primaryText
                    elide: MarkedTextItem.ElideRight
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
            Accessible.onPressAction: root.model.toggle()
            KeyPress.onPressed: root.model.toggle()
            Accessible.description: root.model.accessibilityHint
            RowLayout {
                id: created
                anchors.fill: parent
                spacing: 6
                OutlinePencilGlyph { size: 19; color: Theme.palette.toolHeader; Accessible.ignored: true }
                MarkedText {
                    // As wide as the title, less where the row is narrower:
                    // then it elides, its counts and chevron still beside it.
                    Layout.fillWidth: true
                    Layout.maximumWidth: implicitWidth
                    text: root.model.createdTitle
                    marks: root.model.createdTitleMarks
                    font: Theme.fonts.callout
                    color: Theme.palette.toolHeader
                    maximumLineCount: 1
                    elide: MarkedTextItem.ElideRight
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
        // The new file's text is laid out only while it shows.
        Loader {
            Layout.fillWidth: true
            active: root.model.expanded && root.model.showsCreatedText
            visible: active
            sourceComponent: Component {
                Rectangle {
                    objectName: "diff.created-text"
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
            }
        }
        // The listing makes only the rows in sight, however long the edit.
        Loader {
            Layout.fillWidth: true
            active: root.model.expanded && root.model.showsListing
            visible: active
            sourceComponent: Component {
                Flickable {
                    objectName: "diff.listing"
                    implicitHeight: listing.implicitHeight
                    contentWidth: Math.max(width, listing.contentWidth, widest.advanceWidth)
                    contentHeight: listing.implicitHeight
                    flickableDirection: Flickable.HorizontalFlick
                    clip: true
                    Text { id: sample; visible: false; text: "X"; textFormat: Text.PlainText; font: Theme.fonts.code }
                    TextMetrics { id: widest; font: Theme.fonts.code; text: root.model.widestLine }
                    LazyRows {
                        id: listing
                        objectName: "diff.listing-rows"
                        width: parent.width
                        model: root.model.rowModel
                        rowHeight: sample.implicitHeight
                        Repeater {
                            model: listing.rows
                            delegate: Rectangle {
                                id: line
                                objectName: "diff.listing-row"
                                required property int row
                                required property bool added
                                required property bool removed
                                required property string before
                                required property string highlight
                                required property string after
                                y: row * listing.rowHeight
                                width: listing.width
                                height: listing.rowHeight
                                color: removed ? Qt.alpha(Theme.palette.failure, 0.12)
                                     : added ? Qt.alpha(Theme.palette.success, 0.12) : "transparent"
                                readonly property color ink: removed ? Theme.palette.diffRemovedInk
                                                            : added ? Theme.palette.diffAddedInk
                                                            : Theme.primaryText
                                Component.onCompleted: listing.noteWidth(pieces.implicitWidth)
                                Row {
                                    id: pieces
                                    Text { text: line.before; textFormat: Text.PlainText; font: Theme.fonts.code; color: line.ink }
                                    Rectangle {
                                        width: mark.implicitWidth
                                        height: mark.implicitHeight
                                        visible: line.highlight.length > 0
                                        color: line.removed ? Qt.alpha(Theme.palette.failure, 0.35)
                                                                       : Qt.alpha(Theme.palette.success, 0.35)
                                        Text { id: mark; text: line.highlight; textFormat: Text.PlainText; font: Theme.fonts.code; color: line.ink }
                                    }
                                    Text { text: line.after; textFormat: Text.PlainText; font: Theme.fonts.code; color: line.ink }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
