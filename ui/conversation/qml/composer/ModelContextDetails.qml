// The details of the conversation's model: the title, the model section
// (name or missing-model line, the picker with its disabled reason, the
// requested, mismatched or pending change), the context section (tokens in
// use with a bar in the gauge's colour, usage rows, or else the window) and
// the effort section. Which sections and rows show is the details model's.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

ColumnLayout {
    id: root
    property var details

    spacing: Theme.spacing.rowInset

    component SectionLabel: RowLayout {
        property string glyph
        property string title
        spacing: Theme.spacing.tight
        TolmGlyph { name: parent.glyph; symbolSize: Theme.fonts.control.pixelSize; color: Theme.palette.contentSecondary; Accessible.ignored: true }
        Text {
            text: parent.title
            textFormat: Text.PlainText
            font.family: Theme.fonts.control.family
            font.pixelSize: Theme.fonts.control.pixelSize
            font.weight: Font.DemiBold
            color: Theme.palette.contentSecondary
        }
    }
    component CountRow: RowLayout {
        property string label
        property string value
        Layout.fillWidth: true
        Text { text: parent.label; textFormat: Text.PlainText; font: Theme.fonts.control; color: Theme.palette.contentPrimary }
        Item { Layout.fillWidth: true }
        Text {
            text: parent.value
            textFormat: Text.PlainText
            font.family: Theme.fonts.metadata.family
            font.pixelSize: Theme.fonts.metadata.pixelSize
            color: Theme.palette.contentSecondary
        }
    }
    component Bar: Rectangle {
        property real value: 0
        property color tint: Theme.palette.accent
        Layout.fillWidth: true
        implicitHeight: 4
        radius: 2
        color: ConversationStyle.systemFills[2]
        Rectangle { width: parent.width * Math.max(0, Math.min(1, parent.value)); height: parent.height; radius: 2; color: parent.tint }
    }

    Text {
        objectName: "composer.model-details.title"
        text: root.details.title
        textFormat: Text.PlainText
        font: Theme.fonts.heading
        color: Theme.palette.contentPrimary
        Accessible.role: Accessible.Heading
    }

    ColumnLayout {
        objectName: "composer.model-details.model"
        visible: root.details.modelSectionShown
        Layout.fillWidth: true
        spacing: Theme.spacing.tight
        SectionLabel { glyph: "cube"; title: L10n.string("composer.model_label") }
        CountRow {
            objectName: "composer.model-details.name"
            visible: root.details.modelName.length > 0
            label: L10n.string("composer.model")
            value: root.details.modelName
        }
        Text {
            objectName: "composer.model-details.missing"
            visible: root.details.modelName.length === 0
            text: L10n.string("composer.model_missing")
            textFormat: Text.PlainText
            font: Theme.fonts.control
            color: Theme.palette.contentTertiary
        }
        MouseArea {
            id: picker
            objectName: "composer.model-details.pick"
            visible: root.details.pickerShown
            enabled: root.details.pickerEnabled
            implicitWidth: pickLabel.implicitWidth
            implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, pickLabel.implicitHeight)
            onClicked: pickerMenu.popup(picker, 0, picker.height)
            KeyPress.onPressed: pickerMenu.popup(picker, 0, picker.height)
            Accessible.onPressAction: if (enabled) pickerMenu.popup(picker, 0, picker.height)
            Accessible.role: Accessible.Button
            Accessible.name: L10n.string("composer.model_pick")
            RowLayout {
                id: pickLabel
                anchors.verticalCenter: parent.verticalCenter
                spacing: Theme.spacing.tight
                opacity: picker.enabled ? 1 : Theme.tokens.Opacity.disabled
                TolmGlyph { name: "arrow.triangle.2.circlepath"; symbolSize: Theme.fonts.control.pixelSize; color: Theme.palette.accent; Accessible.ignored: true }
                Text { text: L10n.string("composer.model_pick"); textFormat: Text.PlainText; font: Theme.fonts.control; color: Theme.palette.accent }
            }
            ComposerChoiceMenu {
                id: pickerMenu
                prefix: "composer.model-details.pick."
                choices: root.details.pickerOptions
                onChosen: (id) => root.details.selectModel(id)
            }
        }
        Text {
            objectName: "composer.model-details.disabled-reason"
            visible: root.details.disabledReason.length > 0
            Layout.fillWidth: true
            text: root.details.disabledReason
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.fonts.metadata
            color: Theme.palette.contentTertiary
        }
        Repeater {
            model: root.details.feedbackLines
            delegate: RowLayout {
                required property var modelData
                required property int index
                objectName: "composer.model-details.feedback." + index
                Layout.fillWidth: true
                spacing: Theme.spacing.tight
                TolmGlyph { name: modelData.glyph; symbolSize: Theme.fonts.metadata.pixelSize; color: Theme.palette.waiting; Accessible.ignored: true }
                Text {
                    Layout.fillWidth: true
                    text: modelData.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font: Theme.fonts.metadata
                    color: Theme.palette.waiting
                }
            }
        }
        MouseArea {
            objectName: "composer.model-details.discard"
            visible: root.details.discardShown
            implicitWidth: discardText.implicitWidth
            implicitHeight: Math.max(32, discardText.implicitHeight)
            onClicked: root.details.discardChange()
            KeyPress.onPressed: root.details.discardChange()
            Accessible.onPressAction: root.details.discardChange()
            Accessible.role: Accessible.Button
            Accessible.name: discardText.text
            Text { id: discardText; anchors.verticalCenter: parent.verticalCenter; text: L10n.string("composer.model_change_discard"); textFormat: Text.PlainText; font: Theme.fonts.metadata; color: Theme.palette.failure }
        }
    }

    ColumnLayout {
        objectName: "composer.model-details.context"
        visible: root.details.contextSectionShown
        Layout.fillWidth: true
        spacing: Theme.spacing.block
        SectionLabel { glyph: "gauge"; title: L10n.string("usage.context") }
        CountRow {
            objectName: "composer.model-details.used"
            visible: root.details.usedText.length > 0
            label: L10n.string("usage.used_prefix")
            value: root.details.usedText
        }
        Bar {
            objectName: "composer.model-details.used-bar"
            visible: root.details.usedRatio >= 0
            value: root.details.usedRatio
            tint: Theme.palette[root.details.gaugeToken] ?? "transparent"
        }
        Repeater {
            model: root.details.usageRows
            delegate: ColumnLayout {
                required property var modelData
                required property int index
                objectName: "composer.model-details.usage." + index
                Layout.fillWidth: true
                spacing: Theme.spacing.inline
                CountRow { label: modelData.label; value: modelData.value }
                Bar { visible: modelData.bar >= 0; value: modelData.bar }
            }
        }
        Text {
            objectName: "composer.model-details.window"
            visible: root.details.windowText.length > 0
            text: root.details.windowText
            textFormat: Text.PlainText
            font: Theme.fonts.control
            color: Theme.palette.contentSecondary
        }
    }

    ColumnLayout {
        objectName: "composer.model-details.effort"
        visible: root.details.effortSectionShown
        Layout.fillWidth: true
        spacing: Theme.spacing.tight
        SectionLabel { glyph: "lucide-zap"; title: L10n.string("composer.tier") }
        Text {
            text: L10n.string("composer.tier_unavailable")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            font: Theme.fonts.metadata
            color: Theme.palette.contentTertiary
        }
    }
    Item { Layout.fillHeight: true }
}
