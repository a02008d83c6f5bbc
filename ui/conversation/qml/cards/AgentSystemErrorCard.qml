// A failed model request reported by the agent: a warning headline, a hint
// when the model does not exist, and collapsed details (status and code).
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    property var model
    objectName: "message.system-error"
    radius: 10
    color: Theme.palette.embeddedFill
    implicitHeight: column.implicitHeight + 2 * Theme.spacing.block
    Accessible.role: Accessible.Grouping

    Column {
        id: column
        x: Theme.spacing.block
        y: Theme.spacing.block
        width: root.width - 2 * Theme.spacing.block
        spacing: Theme.spacing.tight
        Row {
            spacing: 6
            TolmGlyph {
                anchors.verticalCenter: parent.verticalCenter
                name: "exclamationmark.triangle"
                symbolSize: Theme.fonts.callout.pixelSize
                color: Theme.primaryText
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: root.model ? root.model.headline : ""
                textFormat: Text.PlainText
                font.pixelSize: Theme.fonts.callout.pixelSize
                font.weight: Font.DemiBold
                color: Theme.primaryText
            }
        }
        Text {
            visible: root.model && root.model.showsHint
            width: column.width
            text: root.model ? root.model.hint : ""
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.fonts.metadata
            color: Theme.palette.contentSecondary
        }
        Item {
            objectName: "message.system-error.details"
            width: column.width
            height: disclosure.implicitHeight
            Accessible.role: Accessible.Button
            Accessible.name: root.model ? root.model.detailsLabel : ""
            Accessible.onPressAction: root.model.showsDetails = !root.model.showsDetails
            KeyPress.onPressed: root.model.showsDetails = !root.model.showsDetails
            Row {
                id: disclosure
                spacing: 4
                Accessible.ignored: true
                Text {
                    text: root.model ? root.model.detailsLabel : ""
                    textFormat: Text.PlainText
                    font: Theme.fonts.metadata
                    color: Theme.primaryText
                }
                TolmGlyph {
                    anchors.verticalCenter: parent.verticalCenter
                    name: root.model && root.model.showsDetails ? "chevron.down" : "chevron.right"
                    symbolSize: Theme.fonts.fine.pixelSize
                    color: Theme.secondaryText
                }
            }
            MinimumHitArea { onClicked: root.model.showsDetails = !root.model.showsDetails }
        }
        Repeater {
            model: root.model && root.model.showsDetails ? root.model.detailLines : []
            delegate: Text {
                required property string modelData
                width: column.width
                topPadding: Theme.spacing.tight
                text: modelData
                textFormat: Text.PlainText
                font.family: Theme.fonts.code.family
                font.pixelSize: Theme.fonts.metadata.pixelSize
                color: Theme.palette.contentSecondary
            }
        }
    }
}
