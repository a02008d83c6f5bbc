// The agent tools this computer can bridge: one card per tool with its
// subtitle, and a download button or the health dot and bridging switch.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0

ColumnLayout {
    id: root
    property var model
    spacing: 12
    Component.onCompleted: model.appear()
    Component.onDestruction: model.disappear()

    RowLayout {
        Layout.fillWidth: true
        Text { text: L10n.string("companion.eco.section_title"); font: Theme.fonts.headline; color: Theme.primaryText }
        Item { Layout.fillWidth: true }
        ToolButton {
            enabled: !root.model.isRefreshing
            contentItem: TolmGlyph { name: "arrow.clockwise"; color: Theme.primaryText }
            ToolTip.text: L10n.string("companion.eco.help_rediscover")
            ToolTip.visible: rediscoverHover.hovered
            HoverHandler { id: rediscoverHover }
            onClicked: root.model.refresh()
        }
    }
    Repeater {
        model: root.model.cards
        delegate: Rectangle {
            required property var modelData
            Layout.fillWidth: true
            implicitHeight: cardRow.implicitHeight + 20
            radius: 8
            color: Theme.palette.surfaceSecondary
            border.color: Theme.separator
            RowLayout {
                id: cardRow
                anchors.fill: parent
                anchors.margins: 10
                spacing: 12
                TolmGlyph { name: modelData.glyph; color: Theme.secondaryText; Layout.preferredWidth: 24 }
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Text { textFormat: Text.PlainText; text: modelData.name; font: Theme.fonts.calloutMedium; color: Theme.primaryText }
                    // The probe's text keeps to one line, shortened in the
                    // middle; the others wrap rather than lose words.
                    Text {
                        text: modelData.subtitle
                        textFormat: Text.PlainText
                        font: Theme.fonts.caption
                        color: Theme.secondaryText
                        elide: modelData.subtitleOnOneLine ? Text.ElideMiddle : Text.ElideNone
                        wrapMode: modelData.subtitleOnOneLine ? Text.NoWrap : Text.Wrap
                        Layout.fillWidth: true
                    }
                }
                Button {
                    visible: !modelData.discovered
                    text: L10n.string("companion.eco.open_download")
                    onClicked: root.model.openDownload(modelData.eco)
                }
                RowLayout {
                    visible: modelData.discovered
                    spacing: 10
                    Rectangle {
                        visible: modelData.dotShown
                        width: 10
                        height: 10
                        radius: 5
                        color: modelData.dotGreen ? Theme.green : modelData.dotRed ? Theme.red : Theme.gray
                        PlainToolTip {
                            text: modelData.dotTooltip
                            visible: dotHover.hovered
                        }
                        HoverHandler { id: dotHover }
                    }
                    KivSwitch {
                        checked: modelData.intentEnabled
                        Accessible.name: modelData.toggleLabel
                        ToolTip.text: L10n.string("companion.eco.help_bridging_toggle")
                        ToolTip.visible: toggleHover.hovered
                        HoverHandler { id: toggleHover }
                        onToggled: root.model.setBridging(modelData.eco, checked)
                    }
                }
            }
        }
    }
    Text {
        text: root.model.footer
        textFormat: Text.PlainText
        font: Theme.fonts.caption
        color: Theme.secondaryText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
