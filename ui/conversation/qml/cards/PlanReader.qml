// The plan in a full-size reading surface: close, save and copy controls over
// the plan's Markdown in a scrolling, selectable document.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Dialogs
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    property string title
    property string body
    property bool missingBody: false
    required property var exporter
    signal copyRequested(string body)
    signal closeRequested()
    color: Theme.palette.surfaceSecondary
    implicitWidth: 480
    implicitHeight: 640
    readonly property var tokens: Theme.tokens.PlanReader

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: root.tokens.toolbarHeight
            Layout.leftMargin: root.tokens.toolbarInset
            Layout.rightMargin: root.tokens.toolbarInset
            PlanActionButton {
                objectName: "plan.reader.close"
                reader: true
                glyphSize: Theme.tokens.PlanReader.closeGlyphSize
                symbol: "xmark"
                label: L10n.string("common.close")
                onActivated: root.closeRequested()
            }
            Item { Layout.fillWidth: true }
            PlanActionButton { objectName: "plan.reader.save"; reader: true; visible: root.exporter.shareable; symbol: "square.and.arrow.down"; label: L10n.string("common.save"); onActivated: saveDialog.open() }
            PlanActionButton { objectName: "plan.reader.copy"; reader: true; symbol: "square.on.square"; label: L10n.string("common.copy"); onActivated: root.copyRequested(root.body) }
        }
        ScrollView {
            objectName: "plan.reader.document"
            Layout.fillWidth: true
            Layout.fillHeight: true
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            ColumnLayout {
                width: root.width - 2 * root.tokens.documentInset
                x: root.tokens.documentInset
                spacing: root.tokens.bodyGap
                // The title stands the document's top inset below the toolbar.
                Item { implicitHeight: root.tokens.documentTopInset - root.tokens.bodyGap }
                // Its controls drawn as marks, as on the card.
                MarkedText {
                    objectName: "plan.reader.title"
                    readonly property var shown: CardRules.shownApproved(root.title)
                    Layout.fillWidth: true
                    text: shown.text
                    marks: shown.marks
                    wrapMode: MarkedTextItem.Wrap
                    font.family: Theme.fonts.title.family
                    font.pixelSize: Theme.fonts.title.pixelSize
                    font.weight: Font.DemiBold
                    color: Theme.palette.contentPrimary
                    Accessible.role: Accessible.Heading
                }
                MarkdownTextView {
                    objectName: "plan.reader.body"
                    Layout.fillWidth: true
                    content: root.body
                    isOpenTail: false
                    usesReadingInset: false
                    selectable: true
                    allowsShare: true
                    marksAll: true
                }
                Text {
                    visible: root.missingBody
                    text: L10n.string("plan.card.missing_body")
                    font: Theme.fonts.metadata
                    color: Theme.palette.contentSecondary
                }
                Text {
                    objectName: "plan.reader.save-error"
                    visible: text.length > 0
                    Layout.fillWidth: true
                    text: root.exporter.saveError
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.fonts.metadata
                    color: Theme.palette.failure
                }
                Item { implicitHeight: root.tokens.documentInset }
            }
        }
    }
    FileDialog {
        id: saveDialog
        fileMode: FileDialog.SaveFile
        currentFolder: root.exporter.suggestedFolder
        currentFile: root.exporter.suggestedFile
        nameFilters: ["Markdown (*.md)"]
        onAccepted: root.exporter.saveTo(selectedFile)
    }
}
