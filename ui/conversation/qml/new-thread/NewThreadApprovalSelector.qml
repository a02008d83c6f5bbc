// The approval-mode menu, last in the configuration area: the host's default
// first, then the offered modes. The menu records the draft it was opened
// for, so a pick after the draft changed writes nothing.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

MouseArea {
    id: root
    property var model
    readonly property var approval: model.approval

    objectName: "newThread.selector.approval"
    implicitHeight: 48
    Layout.fillWidth: true
    function openMenu() {
        root.model.openApprovalMenu()
        menu.open()
    }
    onClicked: root.openMenu()
    KeyPress.onPressed: root.openMenu()
    KeyPress.group: "new-thread.rows"
    Accessible.onPressAction: root.openMenu()
    Accessible.role: Accessible.Button
    Accessible.name: root.approval.title
    Accessible.description: root.approval.value

    RowLayout {
        anchors.fill: parent
        spacing: 11.3
        TolmGlyph { name: "shield"; color: Theme.palette.contentTertiary }
        Text {
            text: root.approval.title
            textFormat: Text.PlainText
            font: Theme.fonts.body
            color: Theme.palette.contentSecondary
        }
        Text {
            objectName: "new-thread.row-value"
            Layout.minimumWidth: 0
            text: root.approval.value
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: Theme.fonts.body
            color: Theme.palette.contentPrimary
        }
        TolmGlyph {
            objectName: "new-thread.row-chevron"
            name: "chevron.up.chevron.down"
            symbolSize: Theme.fonts.footnote.pixelSize
            color: Theme.palette.selectorChevron
            Accessible.ignored: true
        }
        Item { Layout.fillWidth: true }
    }
    Menu {
        id: menu
        y: root.height
        Repeater {
            model: root.approval.entries
            MenuItem {
                required property var modelData
                text: modelData.detail.length > 0 ? modelData.title + "\n" + modelData.detail : modelData.title
                contentItem: PlainControlText {}
                checkable: true
                checked: modelData.selected
                onTriggered: root.model.selectApproval(modelData.id, modelData.hostDefault)
            }
        }
    }
}
