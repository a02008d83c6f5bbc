// The search control at the head of the home lists. Inactive: one
// placeholder that reads as a button and hands every tap to the owner.
// Active: the text field and, once the query holds a character, the clear
// button. The owner holds the query and the focus; the capsule writes them
// only through its field and reports taps and clears.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property bool isActive: false
    property string query
    property bool fieldFocused: false
    // The field's edits and focus changes, for the owner's bindings.
    signal queryEdited(string text)
    signal fieldFocusChanged(bool focused)
    signal clear()
    signal tap()

    readonly property var content: HomeRules.capsuleContent(isActive, query)
    readonly property var tokens: Theme.tokens.ControlHomeSearch
    readonly property real iconPointSize: root.tokens.iconPointSize * Theme.textScale
    readonly property real clearPointSize: root.tokens.clearPointSize * Theme.textScale

    objectName: "home.search"
    implicitHeight: Math.max(root.tokens.minimumHeight, row.implicitHeight)
    implicitWidth: row.implicitWidth + root.tokens.leadingContentInset + root.tokens.trailingContentInset
    Accessible.role: content.readsAsButton ? Accessible.Button : Accessible.Grouping
    Accessible.name: L10n.string("home.search")
    Accessible.onPressAction: if (root.content.takesTap) root.tap()

    onFieldFocusedChanged: if (fieldFocused && field.visible) field.forceActiveFocus()

    Glass {
        anchors.fill: parent
        cornerRadius: height / 2
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: root.tokens.leadingContentInset
        anchors.rightMargin: root.tokens.trailingContentInset
        spacing: root.tokens.iconTextGap
        SearchGlyph {
            Layout.preferredWidth: root.iconPointSize
            Layout.preferredHeight: root.iconPointSize
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            color: Theme.palette.contentPrimary
            Accessible.ignored: true
        }
        TextInput {
            id: field
            objectName: "home.search.field"
            visible: root.content.showsField
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            text: root.query
            font: Theme.fonts.body
            color: Theme.palette.contentPrimary
            clip: true
            inputMethodHints: Qt.ImhNoPredictiveText
            Accessible.role: Accessible.EditableText
            Accessible.name: L10n.string("home.search_prompt")
            activeFocusOnTab: true
            readonly property Item focusRingItem: root
            readonly property real focusRingRadius: root.height / 2
            // Escape ends the search.
            Keys.onEscapePressed: root.clear()
            onTextEdited: root.queryEdited(text)
            onActiveFocusChanged: if (activeFocus !== root.fieldFocused) root.fieldFocusChanged(activeFocus)
            Text {
                anchors.fill: parent
                visible: field.text.length === 0
                text: L10n.string("home.search_prompt")
                textFormat: Text.PlainText
                font: Theme.fonts.body
                color: Theme.palette.contentSecondary
                elide: Text.ElideRight
            }
        }
        Item {
            objectName: "home.search-clear"
            visible: root.content.showsClearButton
            Layout.preferredWidth: Theme.tokens.Spacing.minimumHit
            Layout.preferredHeight: Theme.tokens.Spacing.minimumHit
            Accessible.role: Accessible.Button
            Accessible.name: L10n.string("common.clear")
            Accessible.onPressAction: root.clear()
            KeyPress.onPressed: root.clear()
            TolmGlyph {
                anchors.centerIn: parent
                name: "xmark.circle.fill"
                size: root.clearPointSize
                color: Theme.palette.contentSecondary
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.clear()
            }
        }
        Text {
            visible: root.content.showsPlaceholder
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            text: L10n.string("home.search")
            textFormat: Text.PlainText
            font: Theme.fonts.body
            color: Theme.palette.contentSecondary
            elide: Text.ElideRight
        }
    }
    // Inactive, the whole capsule takes the tap, and Return or Space.
    MouseArea {
        objectName: "home.search.open"
        anchors.fill: parent
        visible: root.content.takesTap
        onClicked: root.tap()
        KeyPress.onPressed: root.tap()
        Accessible.role: Accessible.Button
        Accessible.name: L10n.string("home.search")
        Accessible.onPressAction: root.tap()
        readonly property Item focusRingItem: root
        readonly property real focusRingRadius: root.height / 2
    }
}
