// A menu of choices {id, title, selected}: the selected one is checked, a
// pick reports its id.
import QtQuick
import QtQuick.Controls
import QtQml
import Varn.Ui 1.0

Menu {
    id: root
    property var choices: []
    property string prefix
    signal chosen(string id)

    Instantiator {
        model: root.choices
        delegate: MenuItem {
            required property var modelData
            objectName: root.prefix + modelData.id
            text: modelData.title
            contentItem: PlainControlText {}
            checkable: true
            checked: modelData.selected
            onTriggered: root.chosen(modelData.id)
        }
        onObjectAdded: (index, object) => root.insertItem(index, object)
        onObjectRemoved: (index, object) => root.removeItem(object)
    }
}
