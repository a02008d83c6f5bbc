// One row of the model settings: the title, the value on the right and an
// accessory (by default the up-down chevrons of a menu); at the large text
// sizes the value goes under the title and wraps instead of being cut.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

MouseArea {
    id: root
    property string title
    property string value
    readonly property bool stacked: Theme.textScale >= 1.35
    // Items given to the row stand in the accessory's place; while
    // `customAccessory` is false the chevrons show instead.
    default property alias accessory: accessorySlot.data
    property bool customAccessory: false
    readonly property bool defaultAccessory: !root.customAccessory
    readonly property real accessoryWidth: root.defaultAccessory ? chevrons.width : accessorySlot.childrenRect.width

    implicitHeight: Math.max(Theme.tokens.Composer.draftSettingsRowHeight, root.stacked ? stack.implicitHeight + 2 * Theme.spacing.tight : 0)
    Accessible.role: Accessible.Button
    Accessible.name: root.title
    Accessible.description: root.value

    RowLayout {
        visible: !root.stacked
        anchors.fill: parent
        anchors.leftMargin: Theme.tokens.Composer.draftSettingsRowInset
        anchors.rightMargin: Theme.tokens.Composer.draftSettingsRowInset + root.accessoryWidth + Theme.spacing.tight
        spacing: Theme.spacing.tight
        Text {
            text: root.title
            textFormat: Text.PlainText
            font: Theme.fonts.control
            color: Theme.palette.contentPrimary
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: Theme.spacing.inline }
        Text {
            Layout.maximumWidth: root.width / 2
            text: root.value
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font: Theme.fonts.control
            color: Theme.palette.contentPrimary
        }
    }
    ColumnLayout {
        id: stack
        visible: root.stacked
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: Theme.tokens.Composer.draftSettingsRowInset
        anchors.rightMargin: Theme.tokens.Composer.draftSettingsRowInset + root.accessoryWidth + Theme.spacing.tight
        spacing: Theme.spacing.tight
        Text {
            text: root.title
            textFormat: Text.PlainText
            font: Theme.fonts.control
            color: Theme.palette.contentPrimary
        }
        Text {
            Layout.fillWidth: true
            text: root.value
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.fonts.control
            color: Theme.palette.contentPrimary
        }
    }
    TolmGlyph {
        id: chevrons
        visible: root.defaultAccessory
        anchors.right: parent.right
        anchors.rightMargin: Theme.tokens.Composer.draftSettingsRowInset
        anchors.verticalCenter: parent.verticalCenter
        name: "chevron.up.chevron.down"
        symbolSize: Theme.fonts.metadata.pixelSize
        color: Theme.palette.contentSecondary
    }
    Item {
        id: accessorySlot
        visible: root.customAccessory
        anchors.right: parent.right
        anchors.rightMargin: Theme.tokens.Composer.draftSettingsRowInset
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
}
