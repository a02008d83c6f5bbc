// The conversation's more menu in the bar's primary-action place: the more
// label is its face, and the screen's owner supplies the menu, built the
// first time it opens.
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0
import Varn.Conversation 1.0

NavToolbarItem {
    id: root
    // Builds the owner's Menu.
    property Component moreMenu: null
    property Menu menu: null
    padding: 0
    contentItem: ConversationNavigationMoreLabel { onClicked: root.openMenu() }
    onClicked: root.openMenu()
    Accessible.name: L10n.string("conversation.more")

    function openMenu() {
        if (!root.moreMenu)
            return
        if (!root.menu)
            root.menu = root.moreMenu.createObject(root)
        if (root.menu)
            root.menu.popup(root, 0, root.height)
    }
}
