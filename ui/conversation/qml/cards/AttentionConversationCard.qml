// Another conversation's page of the attention card: its title, what its
// oldest open request asks, and the button that
// opens its full screen, where the request is answered. Draws from the
// deck's `currentPage`; the tap is the owner's (`open`).
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var page: ({})
    signal open()
    objectName: "attention.conversation"
    implicitHeight: column.implicitHeight + 16
    // What it shows at rest, from its top: what it asks (its title and its
    // request) and the control that answers it, the open button, whole (the
    // inset under the button may scroll).
    readonly property real restHeight: column.y + openButton.y + openButton.height

    Column {
        id: column
        x: 18
        y: 4
        width: parent.width - 36
        spacing: 6
        MarkedText {
            objectName: "attention.conversation.title"
            width: parent.width
            text: root.page.title || ""
            marks: root.page.titleMarks || []
            // At its start in a mirrored layout, where a Text stands.
            horizontalAlignment: LayoutMirroring.enabled ? MarkedTextItem.AlignRight : MarkedTextItem.AlignNatural
            elide: MarkedTextItem.ElideRight
            maximumLineCount: 1
            font.family: Theme.fonts.body.family
            font.pixelSize: Theme.fonts.body.pixelSize
            font.weight: Font.DemiBold
            color: Theme.palette.contentPrimary
        }
        MarkedText {
            objectName: "attention.conversation.request"
            width: parent.width
            text: root.page.request || ""
            marks: root.page.requestMarks || []
            wrapMode: MarkedTextItem.Wrap
            maximumLineCount: 3
            elide: MarkedTextItem.ElideRight
            font: Theme.fonts.body
            color: Theme.palette.contentSecondary
        }
        PermissionActionButton {
            id: openButton
            objectName: "attention.conversation.open"
            width: parent.width
            primary: true
            label: L10n.string("needs_you.a11y.open_conversation")
            onActivated: root.open()
        }
    }
}
