// The effort sheet over the card: its title (a button to the model
// settings, a menu of models, or plain text) and, with levels, the track.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var settings

    objectName: "fixture.composer.effort.sheet"
    implicitHeight: column.implicitHeight + 2 * Theme.spacing.intraTurn
    Accessible.role: Accessible.Grouping
    // Opened from the keyboard, the sheet takes the focus (its track, else
    // its title) and keeps it round its controls until Escape closes it.
    TabOrder.fence: visible
    onVisibleChanged: if (visible && KeyboardFocus.ringShown) Qt.callLater(() => {
        const entry = track.activeFocusOnTab ? track : KeyboardFocus.entryControlIn(root, "")
        if (root.visible && entry) entry.forceActiveFocus(Qt.TabFocusReason)
    })

    // The floating material's ground (opaque: it stands over the rows) with
    // a quaternary-level stroke inside its edge, as the plus popover and the
    // slash panel. It takes no taps: one beside
    // the title and the track reaches the layer under the sheet, which
    // closes it.
    Rectangle {
        objectName: "fixture.composer.effort.surface"
        anchors.fill: parent
        radius: 24
        color: ConversationStyle.floatingGround
        border.color: Theme.palette.hairline
        border.width: 1
    }
    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: Theme.spacing.rowInset
        anchors.rightMargin: Theme.spacing.rowInset
        anchors.topMargin: Theme.spacing.intraTurn
        spacing: Theme.tokens.Composer.effortTitleGap

        MouseArea {
            id: title
            objectName: "fixture.composer.effort.title"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: titleRow.implicitWidth
            // A pressable title: padded, and at least the minimum hit high.
            implicitHeight: !root.settings.effortTitlePressable ? titleRow.implicitHeight
                            : Math.max(Theme.tokens.Spacing.minimumHit, titleRow.implicitHeight + 2 * Theme.tokens.Composer.effortTitleHitPadding)
            enabled: root.settings.effortTitleEnabled
            function press() {
                if (root.settings.effortTitleOpensSettings) root.settings.openModelSettings()
                else modelMenu.popup(title, 0, title.height)
            }
            onClicked: title.press()
            KeyPress.onPressed: title.press()
            Accessible.onPressAction: title.press()
            Accessible.role: root.settings.effortTitlePressable ? Accessible.Button : Accessible.StaticText
            Accessible.name: titleText.text
            Accessible.description: root.settings.effortTitleOpensMenu ? root.settings.effortModelHint : ""
            RowLayout {
                id: titleRow
                anchors.centerIn: parent
                spacing: Theme.spacing.tight
                Text {
                    id: titleText
                    text: root.settings.effortTitle
                    textFormat: Text.PlainText
                    horizontalAlignment: Text.AlignHCenter
                    font: Theme.fonts.title
                    color: Theme.palette.contentPrimary
                }
                TolmGlyph {
                    visible: root.settings.effortTitlePressable
                    name: "chevron.right"
                    symbolSize: Theme.fonts.footnote.pixelSize
                    color: Theme.palette.contentSecondary
                }
            }
            ComposerChoiceMenu {
                id: modelMenu
                prefix: "fixture.composer.effort.model."
                choices: root.settings.effortTitleOpensMenu ? root.settings.effortModels : []
                onChosen: (id) => root.settings.selectEffortModel(id)
            }
        }
        ComposerEffortTrack {
            id: track
            visible: root.settings.effortStops.length > 0
            Layout.fillWidth: true
            settings: root.settings
        }
    }
}
