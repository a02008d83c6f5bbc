// Chips over the composer: review, validation, branch occupied or failure;
// and the panel a chip opens.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

ColumnLayout {
    id: root
    property var model
    readonly property var panel: model.feedbackPanel
    // The chips' row, for a page that lays itself out before it measures.
    readonly property Item chipRow: chipGroup.content
    spacing: Theme.spacing.tight
    Layout.fillWidth: true

    // One row, centred while it fits and scrolled sideways beyond.
    ComposerChipGroup {
        id: chipGroup
        Layout.fillWidth: true
        visible: chipRepeater.count > 0
        // Keyed by identifier: a chip that changes is redrawn in place.
        Repeater {
            id: chipRepeater
            model: root.model.chips
            MouseArea {
                // The chip's values, from the chips model's "chip" role.
                required property var chip
                objectName: chip.axID
                implicitWidth: chipLabel.implicitWidth + 2 * Theme.spacing.field
                implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, chipLabel.implicitHeight + 2 * Theme.spacing.inline)
                enabled: chip.tappable
                Accessible.role: chip.tappable ? Accessible.Button : Accessible.StaticText
                Accessible.name: chip.label
                Accessible.description: chip.description
                Accessible.selected: chip.selected
                onClicked: root.model.tapChip(chip.axID)
                Rectangle {
                    anchors.centerIn: parent
                    width: parent.width
                    height: chipLabel.implicitHeight + 2 * Theme.spacing.inline
                    radius: height / 2
                    color: Theme.palette.mutedFill
                }
                RowLayout {
                    id: chipLabel
                    anchors.centerIn: parent
                    spacing: Theme.spacing.tight
                    Text {
                        text: chip.label
                        textFormat: Text.PlainText
                        font: Theme.fonts.metadata
                        color: Theme.palette.contentSecondary
                    }
                    TolmGlyph {
                        visible: chip.icon
                        name: "exclamationmark.circle"
                        color: Theme.palette.contentSecondary
                        Accessible.ignored: true
                    }
                }
            }
        }
    }
    CreationReviewCard {
        visible: root.panel.showsRecovery
        title: root.panel.heading
        detail: root.panel.detail
        listTitle: root.panel.listTitle
        recreateTitle: root.panel.recreateTitle
        canRecreate: root.panel.canRecreate
        onViewThreads: root.model.viewThreads()
        onRecreate: root.model.recreate()
    }
    ColumnLayout {
        objectName: "new-thread.validation-detail"
        visible: root.panel.showsDetail
        Layout.fillWidth: true
        Layout.margins: Theme.spacing.block
        spacing: Theme.spacing.block
        Text {
            Layout.fillWidth: true
            text: root.panel.heading
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.fonts.control
            color: Theme.palette.contentPrimary
            Accessible.role: Accessible.Heading
        }
        Text {
            Layout.fillWidth: true
            text: root.panel.detail
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font: Theme.fonts.metadata
            color: Theme.palette.contentSecondary
        }
    }
}
