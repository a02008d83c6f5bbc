// The head of one project group: a folder glyph (closed when collapsed, the
// open outline otherwise) and the project's name as one toggle button, and
// a compose button that starts a thread in the project (disabled when the
// owner offers none). Identifiers: prefix.index and prefix-new-thread.index.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property string groupName
    property bool collapsed: false
    property int folderIndex: 0
    property bool offersNewThread: true
    property string identifierPrefix
    signal toggle()
    signal newThread()

    readonly property string profile: ConversationEnvironment.themeProfile
    readonly property real rowIconWidth: 24 * Theme.textScale
    readonly property var tokens: Theme.tokens.ControlHomeProject
    readonly property real folderGlyphSize: root.tokens.folderGlyphSize * Theme.textScale
    readonly property real composeGlyphSize: root.tokens.composeGlyphSize * Theme.textScale

    implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, toggleRow.implicitHeight)
    implicitWidth: HomeRules.leadingPadding(profile) + toggleRow.implicitWidth + Theme.tokens.Spacing.minimumHit
                   + Theme.tokens.ControlRow.trailingInset

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: HomeRules.leadingPadding(root.profile)
        anchors.rightMargin: Theme.tokens.ControlRow.trailingInset
        spacing: 0

        Item {
            objectName: HomeRules.projectToggleIdentifier(root.identifierPrefix, root.folderIndex)
            Layout.fillWidth: true
            Layout.minimumHeight: Theme.tokens.Spacing.minimumHit
            implicitHeight: toggleRow.implicitHeight
            Accessible.role: Accessible.Button
            Accessible.name: root.groupName
            Accessible.description: L10n.string(HomeRules.collapseValueKey(root.collapsed))
            Accessible.onPressAction: root.toggle()
            KeyPress.onPressed: root.toggle()
            KeyPress.group: "home.list"
            RowLayout {
                id: toggleRow
                anchors.fill: parent
                spacing: HomeRules.columnSpacing(root.profile)
                Item {
                    Layout.preferredWidth: root.rowIconWidth
                    Layout.preferredHeight: root.folderGlyphSize
                    Accessible.ignored: true
                    TolmGlyph {
                        anchors.centerIn: parent
                        visible: root.collapsed
                        name: "folder"
                        size: root.tokens.folderClosedPointSize * Theme.textScale
                        color: Theme.palette.contentPrimary
                    }
                    DrawnGlyphItem {
                        anchors.centerIn: parent
                        visible: !root.collapsed
                        glyph: "folderOpen"
                        width: root.folderGlyphSize
                        height: root.folderGlyphSize
                        lineWidth: root.folderGlyphSize * root.tokens.folderStroke / root.tokens.folderGlyphSize
                        color: Theme.palette.contentPrimary
                    }
                }
                Text {
                    id: name
                    Layout.fillWidth: true
                    text: root.groupName
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: Theme.fonts.projectLabel
                    color: Theme.palette.contentPrimary
                    // A new name cross-fades in over 0.15 s, at once with
                    // reduced motion.
                    Behavior on text {
                        enabled: !ConversationEnvironment.reduceMotion
                        SequentialAnimation {
                            NumberAnimation { target: name; property: "opacity"; to: 0; duration: 75; easing.type: Easing.InOutQuad }
                            PropertyAction {}
                            NumberAnimation { target: name; property: "opacity"; to: 1; duration: 75; easing.type: Easing.InOutQuad }
                        }
                    }
                }
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.toggle()
            }
        }
        Item {
            objectName: HomeRules.projectNewThreadIdentifier(root.identifierPrefix, root.folderIndex)
            Layout.preferredWidth: Theme.tokens.Spacing.minimumHit
            Layout.preferredHeight: Theme.tokens.Spacing.minimumHit
            enabled: root.offersNewThread
            opacity: enabled ? 1 : Theme.tokens.Opacity.unreachable
            Accessible.role: Accessible.Button
            Accessible.name: L10n.string("new_thread.entry")
            Accessible.onPressAction: if (root.offersNewThread) root.newThread()
            KeyPress.onPressed: root.newThread()
            KeyPress.group: "home.list"
            DrawnGlyphItem {
                anchors.centerIn: parent
                glyph: "compose"
                width: root.composeGlyphSize
                height: root.composeGlyphSize
                lineWidth: root.composeGlyphSize * root.tokens.composeStroke / root.tokens.composeGlyphSize
                color: Theme.palette.contentTertiary
            }
            MouseArea {
                anchors.fill: parent
                enabled: root.offersNewThread
                onClicked: root.newThread()
            }
        }
    }
}
