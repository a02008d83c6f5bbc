// After a creation whose outcome is unknown: what happened, and the two ways
// on (the thread list, or creating the thread again).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

// A column, not a layout: its texts wrap at its width and it stands as tall
// as their wrapped lines (a layout measures a wrapping text at its unwrapped
// width, one line high, and let the buttons cover its second line).
Column {
    id: root
    property string title
    property string detail
    property string listTitle
    property string recreateTitle
    property bool canRecreate: false
    signal viewThreads()
    signal recreate()

    objectName: "new-thread.failure-area"
    spacing: Theme.spacing.block
    Layout.fillWidth: true
    Layout.margins: Theme.spacing.block

    Text {
        width: root.width
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.fonts.control
        color: Theme.palette.contentPrimary
        Accessible.role: Accessible.Heading
    }
    Text {
        objectName: "new-thread.failure-detail"
        width: root.width
        text: root.detail
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font: Theme.fonts.metadata
        color: Theme.palette.contentSecondary
    }
    GridLayout {
        // Side by side when both fit and the text size allows, else stacked.
        columns: Theme.textScale > 1.5 || root.width < listButton.implicitWidth + recreateButton.implicitWidth + Theme.spacing.block ? 1 : 2
        columnSpacing: Theme.spacing.block
        rowSpacing: Theme.spacing.block
        Button {
            id: listButton
            text: root.listTitle
            contentItem: PlainControlText {}
            highlighted: true
            Layout.minimumHeight: Theme.tokens.Spacing.minimumHit
            onClicked: root.viewThreads()
        }
        Button {
            id: recreateButton
            objectName: "new-thread.failure-retry"
            text: root.recreateTitle
            contentItem: PlainControlText {}
            flat: true
            enabled: root.canRecreate
            Layout.minimumHeight: Theme.tokens.Spacing.minimumHit
            onClicked: root.recreate()
        }
    }
}
