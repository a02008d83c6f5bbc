// An agent's plan in the conversation: the steps glyph and eyebrow, the
// title, the plan's Markdown, and the icon buttons (save, then the owner's copy
// and close). A tap opens the reader when the owner offers one. Saving asks
// for a place with a file dialog, the suggested name "Varn Tolm Plan.md".
import QtQuick
import QtQuick.Layouts
import QtQuick.Dialogs
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property string title
    property string body
    property bool missingBody: false
    // "copy" and "close", in the owner's order.
    property var buttons: []
    property bool opensReader: false
    required property var exporter
    signal copyRequested(string body)
    signal closeRequested()
    signal readerRequested()

    objectName: "plan.card"
    implicitWidth: 360
    readonly property var tokens: Theme.tokens.PlanCard
    implicitHeight: column.implicitHeight + 2 * root.tokens.inset
    Accessible.role: Accessible.Grouping
    Accessible.name: L10n.string("plan.card.eyebrow")

    Rectangle {
        anchors.fill: parent
        radius: root.tokens.radius
        border.width: 1
        border.color: Theme.palette.planCardBorder
        gradient: Gradient {
            orientation: Gradient.Vertical
            GradientStop { objectName: "plan.card.fill-top"; position: 0; color: ConversationStyle.planCardFill[0].color }
            GradientStop { objectName: "plan.card.fill-bottom"; position: 1; color: ConversationStyle.planCardFill[ConversationStyle.planCardFill.length - 1].color }
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: root.opensReader
        onClicked: root.readerRequested()
    }
    // Opening the reader is also the card's action for assistive
    // technologies; it exists only while the owner offers a reader.
    Loader {
        anchors.fill: parent
        active: root.opensReader
        sourceComponent: Item {
            objectName: "plan.card.open-reader"
            Accessible.role: Accessible.Button
            Accessible.name: L10n.string("plan.card.eyebrow")
            Accessible.onPressAction: root.readerRequested()
            KeyPress.onPressed: root.readerRequested()
        }
    }
    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: root.tokens.inset
        spacing: root.tokens.bodyGap
        Item {
            Layout.fillWidth: true
            // The header stands its gap above the title.
            Layout.bottomMargin: root.tokens.headerGap - root.tokens.bodyGap
            implicitHeight: Math.max(root.tokens.headerHeight, header.implicitHeight)
            RowLayout {
                id: header
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.rightMargin: CardRules.planHeaderPadding(root.buttons.length, root.exporter.shareable)
                spacing: root.tokens.headerContentGap
                DrawnGlyphItem {
                    glyph: "planSteps"
                    color: Theme.palette.contentSecondary
                    implicitWidth: root.tokens.glyphSize
                    implicitHeight: root.tokens.glyphSize
                    transform: Translate { y: root.tokens.headerGlyphOffset }
                    Accessible.ignored: true
                }
                Text {
                    text: L10n.string("plan.card.eyebrow")
                    font: Theme.fonts.metadata
                    color: Theme.palette.contentSecondary
                    transform: Translate { y: root.tokens.headerLabelOffset }
                }
                Item { Layout.fillWidth: true }  // the label stays at the leading edge
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: -root.tokens.actionOutset
                anchors.verticalCenter: parent.verticalCenter
                anchors.verticalCenterOffset: root.tokens.actionVerticalOffset
                PlanActionButton {
                    objectName: "plan.card.save"
                    visible: root.exporter.shareable
                    symbol: "square.and.arrow.down"
                    label: L10n.string("common.save")
                    onActivated: saveDialog.open()
                }
                Repeater {
                    model: CardRules.planButtons(root.buttons)
                    delegate: PlanActionButton {
                        required property var modelData
                        objectName: "plan.card." + modelData.id
                        symbol: modelData.symbol
                        label: L10n.string(modelData.labelKey)
                        onActivated: modelData.copies ? root.copyRequested(root.body) : root.closeRequested()
                    }
                }
            }
        }
        // The plan a user approves reads as it is: its controls drawn as
        // marks, in its title as in its text.
        MarkedText {
            objectName: "plan.card.title"
            readonly property var shown: CardRules.shownApproved(root.title)
            Layout.fillWidth: true
            text: shown.text
            marks: shown.marks
            wrapMode: MarkedTextItem.Wrap
            font.family: Theme.fonts.title.family
            font.pixelSize: root.tokens.titleSize * Theme.textScale
            font.weight: Font.DemiBold
            color: Theme.palette.contentPrimary
        }
        // The plan's Markdown, also when its text is missing; selection
        // belongs to the reader, so a tap on the card opens it.
        MarkdownTextView {
            objectName: "plan.card.body"
            Layout.fillWidth: true
            content: root.body
            isOpenTail: false
            usesReadingInset: false
            selectable: false
            allowsShare: true
            marksAll: true
        }
        Text {
            visible: root.missingBody
            text: L10n.string("plan.card.missing_body")
            font: Theme.fonts.metadata
            color: Theme.secondaryText
        }
        Text {
            objectName: "plan.card.save-error"
            visible: text.length > 0
            Layout.fillWidth: true
            text: root.exporter.saveError
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.fonts.metadata
            color: Theme.palette.failure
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
