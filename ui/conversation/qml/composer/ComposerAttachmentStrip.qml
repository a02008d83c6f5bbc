// The staged attachments while the input has focus: one card per attachment,
// as wide as the strip, reached by scrolling sideways. A card shows the
// preview tile (the attachment's cell: its picture once loaded, else its
// kind, its name and why it may not be sent), the upload state, the retry of
// a failed upload, the remove button and the reason a retry cannot work now.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Flickable {
    id: root
    property var model

    objectName: "fixture.composer.attachments"
    implicitHeight: cards.implicitHeight
    contentWidth: cards.implicitWidth
    contentHeight: cards.implicitHeight
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    // One card needs no scrolling, and its buttons take their taps directly.
    interactive: contentWidth > width + 1
    clip: true

    Row {
        id: cards
        spacing: Theme.spacing.block
        Repeater {
            model: root.model.staged
            delegate: ColumnLayout {
                id: card
                required property var modelData
                width: root.width
                spacing: Theme.spacing.inline

                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spacing.block
                    // The preview: the attachment's one cell of an
                    // attachment strip, in a square of the composer's preview
                    // side (96 points) that cuts the
                    // cell's taller tile to its middle.
                    Item {
                        objectName: "fixture.composer.attachment-tile"
                        implicitWidth: Theme.tokens.Composer.attachmentPreviewSide
                        implicitHeight: Theme.tokens.Composer.attachmentPreviewSide
                        Layout.preferredWidth: Theme.tokens.Composer.attachmentPreviewSide
                        Layout.preferredHeight: Theme.tokens.Composer.attachmentPreviewSide
                        clip: true
                        AttachmentStrip {
                            anchors.centerIn: parent
                            width: parent.width
                            model: card.modelData.tile
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.spacing.inline
                        Text {
                            Layout.fillWidth: true
                            text: card.modelData.stateText
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignHCenter
                            font.family: Theme.fonts.metadata.family
                            font.pixelSize: Theme.fonts.metadata.pixelSize
                            color: Theme.palette.contentPrimary
                        }
                        Row {
                            Layout.alignment: Qt.AlignHCenter
                            spacing: 0
                            MouseArea {
                                objectName: "fixture.composer.retry-attachment." + card.modelData.id
                                visible: card.modelData.retryOffered
                                enabled: card.modelData.retryEnabled
                                width: Math.max(Theme.tokens.Spacing.minimumHit, retry.implicitWidth)
                                height: Theme.tokens.Spacing.minimumHit
                                onClicked: root.model.retry(card.modelData.id)
                                Accessible.role: Accessible.Button
                                Accessible.name: retry.text
                                Text {
                                    id: retry
                                    anchors.centerIn: parent
                                    text: L10n.string("common.retry")
                                    textFormat: Text.PlainText
                                    font.family: Theme.fonts.metadata.family
                                    font.pixelSize: Theme.fonts.metadata.pixelSize
                                    color: parent.enabled ? Theme.palette.accent : Theme.palette.contentSecondary
                                }
                            }
                            MouseArea {
                                objectName: "fixture.composer.remove-attachment." + card.modelData.id
                                width: Theme.tokens.Spacing.minimumHit
                                height: Theme.tokens.Spacing.minimumHit
                                onClicked: root.model.remove(card.modelData.id)
                                Accessible.role: Accessible.Button
                                Accessible.name: L10n.string("attachment.a11y.remove")
                                TolmGlyph { anchors.centerIn: parent; name: "xmark"; color: Theme.palette.contentPrimary }
                            }
                        }
                    }
                }
                Text {
                    Layout.fillWidth: true
                    visible: text.length > 0
                    text: card.modelData.hint
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.family: Theme.fonts.metadata.family
                    font.pixelSize: Theme.fonts.metadata.pixelSize
                    color: Theme.palette.contentSecondary
                }
            }
        }
    }
}
