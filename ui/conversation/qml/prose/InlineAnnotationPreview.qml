// The popover of one annotation: the annotated passage with a bar beside it
// and, when given, the comment; it scrolls when taller than 300 points.
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0

Popup {
    id: popover
    property string selectedText
    property string comment
    padding: 0
    width: 280
    height: Math.min(300, fields.implicitHeight)

    contentItem: Flickable {
        objectName: fields.implicitHeight > 300 ? "message.annotation.inline-scroll" : "message.annotation.inline-preview"
        contentHeight: fields.implicitHeight
        clip: true
        interactive: fields.implicitHeight > 300
        ScrollBar.vertical: ScrollBar { policy: fields.implicitHeight > 300 ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }

        Column {
            id: fields
            objectName: "message.annotation.inline-preview"
            width: 280
            padding: 16
            spacing: 8
            Column {
                width: parent.width - 32
                spacing: 8
                Text {
                    text: L10n.string("annotation.selection")
                    textFormat: Text.PlainText
                    color: Theme.secondaryText
                    font: Theme.fonts.metadata
                }
                Text {
                    objectName: "message.annotation.inline-excerpt"
                    width: parent.width
                    leftPadding: 12
                    text: popover.selectedText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.primaryText
                    font: Theme.fonts.callout
                    Rectangle {
                        width: 2
                        height: parent.height
                        color: Theme.mutedText
                    }
                }
            }
            Column {
                visible: popover.comment.length > 0
                width: parent.width - 32
                spacing: 4
                Text {
                    text: L10n.string("annotation.comment")
                    textFormat: Text.PlainText
                    color: Theme.secondaryText
                    font: Theme.fonts.metadata
                }
                Text {
                    objectName: "message.annotation.inline-comment"
                    width: parent.width
                    text: popover.comment
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.primaryText
                    font: Theme.fonts.callout
                }
            }
        }
    }
}
