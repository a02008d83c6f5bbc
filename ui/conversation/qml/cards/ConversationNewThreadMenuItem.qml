// The more menu's item that starts a new conversation; shown but disabled
// while one cannot be created.
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0

MenuItem {
    id: root
    property bool canCreate: true
    signal create()
    objectName: "conversation.new-thread"
    text: L10n.string("new_thread.entry")
    icon.source: Theme.glyphSource("square.and.pencil", root.enabled ? Theme.primaryText : Theme.secondaryText)
    enabled: root.canCreate
    onTriggered: root.create()
}
