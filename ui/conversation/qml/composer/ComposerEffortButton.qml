// The effort gauge of the tool row. A tap opens the effort sheet; a
// secondary click, a long press or the menu key opens the gauge's menu,
// which the gauge offers also while a tap would do nothing; the menu's items
// are its accessibility actions too.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

MouseArea {
    id: root
    required property var settings
    objectName: "fixture.composer.effort"
    enabled: root.settings.gaugeEnabled || root.settings.gaugeMenu.length > 0
    acceptedButtons: Qt.LeftButton | Qt.RightButton
    implicitWidth: Theme.tokens.Spacing.minimumHit
    implicitHeight: Theme.tokens.Spacing.minimumHit
    onClicked: (mouse) => {
        if (mouse.button === Qt.RightButton) gaugeMenu.offer()
        else if (root.settings.gaugeEnabled) root.settings.openEffort()
    }
    onPressAndHold: gaugeMenu.offer()
    // Return and Space open the sheet; the menu key the gauge's menu.
    KeyPress.onPressed: if (root.settings.gaugeEnabled) root.settings.openEffort()
    Keys.onMenuPressed: gaugeMenu.offer()
    Accessible.onPressAction: if (root.settings.gaugeEnabled) root.settings.openEffort()
    Accessible.role: Accessible.Button
    Accessible.name: root.settings.gaugeLabel
    Accessible.description: root.settings.gaugeValue
    TolmGlyph {
        anchors.centerIn: parent
        name: "speedometer"
        color: root.settings.gaugeEnabled ? Theme.palette.contentPrimary : Theme.palette.contentSecondary
    }
    Menu {
        id: gaugeMenu
        objectName: "fixture.composer.effort.menu"
        function offer() { if (root.settings.gaugeMenu.length > 0) popup(root, 0, 0) }
        Instantiator {
            model: root.settings.gaugeMenu
            delegate: MenuItem {
                required property var modelData
                objectName: "fixture.composer.effort.menu." + modelData.id
                text: modelData.title
                contentItem: PlainControlText {}
                onTriggered: root.settings.chooseGaugeMenu(modelData.id)
            }
            onObjectAdded: (index, object) => gaugeMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => gaugeMenu.removeItem(object)
        }
    }
    // The menu's items as the gauge's accessibility actions.
    Repeater {
        model: root.settings.gaugeMenu
        Item {
            required property var modelData
            objectName: "fixture.composer.effort.action." + modelData.id
            Accessible.role: Accessible.Button
            Accessible.name: modelData.title
            Accessible.onPressAction: root.settings.chooseGaugeMenu(modelData.id)
        }
    }
}
