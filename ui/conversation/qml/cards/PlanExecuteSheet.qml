// The plan's answer sheet: the title row, notices, the note field, confirm
// and skip-or-send; or, once the owner carried the answer out, the result
// with a close button. Sizes itself to its content up to `maximumHeight`.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property string title
    property bool missingBody: false
    property bool canReject: false
    property string note: ""
    property bool actionInFlight: false
    property bool showsPendingProgress: actionInFlight
    property var resultMessage: undefined
    property string resultID: ""
    property var errorMessage: undefined
    property real maximumHeight: -1
    signal confirm()
    signal skipOrReject()
    signal dismissResult()
    signal noteEdited(string text)

    objectName: "conversation.plan-execute-sheet"
    property real contentHeight: 0
    readonly property real fixedHeight: CardRules.fixedHeight(contentHeight, maximumHeight)
    implicitWidth: 360
    implicitHeight: fixedHeight >= 0 ? fixedHeight : padded.implicitHeight
    Accessible.role: Accessible.Grouping

    readonly property var tokens: Theme.tokens.PlanSheet
    Rectangle {
        anchors.fill: parent
        radius: root.tokens.radius
        color: Theme.palette.planSurface
        border.width: 1
        border.color: Theme.palette.planCardBorder
    }
    Flickable {
        anchors.fill: parent
        clip: true
        contentHeight: padded.implicitHeight
        boundsBehavior: contentHeight > height ? Flickable.DragAndOvershootBounds : Flickable.StopAtBounds
        ColumnLayout {
            id: padded
            width: parent.width
            spacing: 0
            onImplicitHeightChanged: root.contentHeight = CardRules.acceptHeight(root.contentHeight, implicitHeight)
            Item { implicitHeight: root.tokens.topInset }
            // The result.
            ColumnLayout {
                objectName: "conversation.plan-result." + root.resultID
                visible: root.resultMessage !== undefined
                Layout.leftMargin: root.tokens.horizontalInset
                Layout.rightMargin: root.tokens.horizontalInset
                spacing: 8
                MarkedText {
                    readonly property var shown: CardRules.shownApproved(root.title)
                    text: shown.text; marks: shown.marks
                    font.family: Theme.fonts.metadata.family; font.pixelSize: Theme.fonts.metadata.pixelSize; font.weight: Font.DemiBold; color: Theme.palette.contentPrimary
                }
                Text { Layout.fillWidth: true; text: root.resultMessage !== undefined ? root.resultMessage : ""; textFormat: Text.PlainText; wrapMode: Text.Wrap; font: Theme.fonts.callout; color: Theme.palette.contentPrimary }
                Button {
                    objectName: "conversation.plan-result-close." + root.resultID
                    Layout.fillWidth: true
                    Layout.minimumHeight: Theme.tokens.Spacing.minimumHit
                    text: L10n.string("common.close")
                    onClicked: root.dismissResult()
                }
            }
            // The answer.
            ColumnLayout {
                visible: root.resultMessage === undefined
                Layout.leftMargin: root.tokens.horizontalInset
                Layout.rightMargin: root.tokens.horizontalInset
                spacing: 0
                RowLayout {
                    Text { text: L10n.string("plan.sheet.title"); font.family: Theme.fonts.callout.family; font.pixelSize: Theme.fonts.callout.pixelSize; font.weight: Font.Medium; color: Theme.palette.planSheetPrimary }
                    Item { Layout.fillWidth: true }
                    BusyIndicatorDots { objectName: "conversation.plan-pending"; visible: root.showsPendingProgress; Accessible.name: L10n.string("permission.submitting") }
                }
                Text { visible: root.missingBody; text: L10n.string("plan.card.missing_body"); font: Theme.fonts.metadata; color: Theme.secondaryText }
                Text { objectName: "conversation.plan-error"; visible: root.errorMessage !== undefined; text: root.errorMessage !== undefined ? root.errorMessage : ""; textFormat: Text.PlainText; font: Theme.fonts.metadata; color: Theme.palette.failure }
                RowLayout {
                    visible: root.canReject
                    Layout.topMargin: root.tokens.noteTopGap
                    spacing: root.tokens.noteGap
                    OutlinePencilGlyph { size: root.tokens.noteGlyphWidth; color: Theme.palette.contentSecondary; Accessible.ignored: true }
                    TextArea {
                        id: noteField
                        objectName: "conversation.plan-note"
                        Layout.fillWidth: true
                        Layout.minimumHeight: Theme.tokens.Spacing.minimumHit
                        text: root.note
                        placeholderText: L10n.string("plan.sheet.note")
                        color: Theme.palette.planSheetPrimary
                        placeholderTextColor: Theme.palette.planSheetPlaceholder
                        wrapMode: TextEdit.Wrap
                        font: Theme.fonts.callout
                        enabled: !root.actionInFlight
                        background: null
                        onTextChanged: if (text !== root.note) root.noteEdited(text)
                    }
                }
                Rectangle { visible: root.canReject; Layout.fillWidth: true; implicitHeight: root.tokens.dividerHeight; color: Theme.palette.planCardBorder }
                RowLayout {
                    spacing: 11
                    Layout.topMargin: 8
                    PermissionActionButton {
                        objectName: "conversation.plan-confirm"
                        Layout.fillWidth: true
                        label: L10n.string("plan.sheet.confirm")
                        primary: true
                        faceHeight: root.tokens.actionVisualHeight
                        enabled: !root.actionInFlight
                        onActivated: root.confirm()
                    }
                    PermissionActionButton {
                        objectName: "conversation.plan-skip-send"
                        visible: root.canReject
                        Layout.minimumWidth: root.tokens.actionMinimumWidth
                        // What the field holds now, typed or handed in.
                        label: L10n.string(CardRules.skipOrSendKey(noteField.text))
                        fitsTitle: true
                        titlePadding: root.tokens.actionHorizontalInset
                        faceHeight: root.tokens.actionVisualHeight
                        enabled: !root.actionInFlight
                        onActivated: root.skipOrReject()
                    }
                }
            }
            Item { implicitHeight: root.tokens.bottomInset }
        }
    }
}
