// Attachments as a grid of cells (two columns from two items on, then one
// label for the whole grid): an image cell shows its picture cut to a tile,
// a loading card until it is ready, or a placeholder with the file's kind.
// It draws its model's first cells and a "+N more" cell that draws more;
// an image's viewer is made while it is open.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

GridLayout {
    id: root
    property var model
    readonly property bool grouped: root.model && root.model.groupLabel.length > 0

    objectName: "attachment.strip"
    columns: root.model ? root.model.columns : 1
    columnSpacing: Theme.spacing.block
    rowSpacing: Theme.spacing.block
    Accessible.role: root.grouped ? Accessible.StaticText : Accessible.Grouping
    Accessible.name: root.grouped ? root.model.groupLabel : ""

    Repeater {
        model: root.model ? root.model.shownCells : []
        delegate: Rectangle {
            id: cell
            required property var modelData
            objectName: "attachment.cell." + modelData.content
            Layout.fillWidth: true
            Layout.minimumWidth: 10
            implicitHeight: 120
            radius: 10
            color: modelData.showsImage ? "transparent" : Theme.palette.embeddedFill
            Accessible.ignored: root.grouped
            Accessible.role: modelData.showsImage ? Accessible.Button : Accessible.StaticText
            Accessible.name: modelData.accessibilityLabel
            Accessible.onPressAction: modelData.openViewer()
            // A Tab stop while it opens a viewer.
            enabled: modelData.showsImage
            KeyPress.onPressed: modelData.openViewer()
            Component.onCompleted: modelData.appeared()

            DecodedImageItem {
                anchors.fill: parent
                visible: cell.modelData.showsImage
                image: cell.modelData.image
                fills: true
                radius: 10
            }
            ColumnLayout {
                visible: !cell.modelData.showsImage
                anchors.centerIn: parent
                width: parent.width - 2 * Theme.spacing.tight
                spacing: Theme.spacing.tight
                BusyIndicatorDots {
                    Layout.alignment: Qt.AlignHCenter
                    visible: cell.modelData.showsLoading
                }
                TolmGlyph {
                    Layout.alignment: Qt.AlignHCenter
                    visible: cell.modelData.showsPlaceholder
                    name: cell.modelData.placeholderGlyph
                    symbolSize: Theme.fonts.title.pixelSize
                    color: Theme.palette.liveMark
                }
                MarkedText {
                    Layout.fillWidth: true
                    text: cell.modelData.name
                    marks: cell.modelData.nameMarks
                    horizontalAlignment: MarkedTextItem.AlignHCenter
                    elide: MarkedTextItem.ElideRight
                    maximumLineCount: 1
                    font: Theme.fonts.fine
                    color: Theme.palette.contentPrimary
                }
                Text {
                    Layout.fillWidth: true
                    visible: cell.modelData.statusText.length > 0
                    text: cell.modelData.statusText
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    elide: Text.ElideRight
                    maximumLineCount: 2
                    font: Theme.fonts.fine
                    color: Theme.palette.contentSecondary
                }
            }
            MouseArea {
                anchors.fill: parent
                enabled: cell.modelData.showsImage
                onClicked: cell.modelData.openViewer()
            }
            Loader {
                active: cell.modelData.showViewer
                sourceComponent: Item {
                    Popup {
                        parent: Overlay.overlay
                        visible: true
                        modal: true
                        x: 0
                        y: 0
                        width: parent ? parent.width : 0
                        height: parent ? parent.height : 0
                        padding: 0
                        background: null
                        // The viewer takes the keys while it shows, so an escape closes it.
                        focus: true
                        onClosed: cell.modelData.dismissViewer()
                        contentItem: Loader {
                            id: viewerLoader
                            // The viewer it opened on, kept while its view goes
                            // with the popup, so that the view never draws from none.
                            property QtObject viewer: null
                            Binding on viewer {
                                value: cell.modelData.viewer
                                when: cell.modelData.viewer !== null
                                restoreMode: Binding.RestoreNone
                            }
                            active: viewerLoader.viewer !== null
                            sourceComponent: ImageViewer {
                                model: viewerLoader.viewer
                                onCloseRequested: cell.modelData.dismissViewer()
                            }
                        }
                    }
                }
            }
        }
    }
    Rectangle {
        objectName: "attachment.more"
        visible: root.model !== null && root.model !== undefined && root.model.moreCount > 0
        Layout.fillWidth: true
        Layout.minimumWidth: 10
        implicitHeight: 120
        radius: 10
        color: Theme.palette.embeddedFill
        Accessible.role: Accessible.Button
        Accessible.name: more.text
        Accessible.onPressAction: root.model.showMore()
        Text {
            id: more
            anchors.centerIn: parent
            width: parent.width - 2 * Theme.spacing.tight
            text: root.model ? L10n.format("attachment.more", [root.model.moreCount]) : ""
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            font: Theme.fonts.callout
            color: Theme.palette.contentPrimary
        }
        MouseArea {
            anchors.fill: parent
            onClicked: root.model.showMore()
        }
    }
}
