// The provider pill of the focused card: the provider's title between a
// person glyph and a chevron; a tap chooses the provider.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

MouseArea {
    id: root
    required property var settings
    objectName: "new-thread.provider"
    enabled: root.settings.providerEnabled
    implicitWidth: providerFace.width
    implicitHeight: providerFace.height
    onClicked: root.settings.selectProvider()
    KeyPress.onPressed: root.settings.selectProvider()
    Accessible.role: Accessible.Button
    Accessible.name: root.settings.providerTitle
    Accessible.onPressAction: root.settings.selectProvider()
    Rectangle {
        id: providerFace
        width: providerRow.implicitWidth + 2 * Theme.tokens.Composer.capsuleHorizontalInset
        height: providerRow.implicitHeight + 2 * Theme.spacing.inline
        radius: height / 2
        color: Theme.palette.mutedFill
        RowLayout {
            id: providerRow
            anchors.centerIn: parent
            spacing: Theme.tokens.Composer.providerIconGap
            TolmGlyph { name: "person.crop.circle"; symbolSize: Theme.fonts.metadata.pixelSize; color: Theme.palette.contentPrimary }
            Text {
                text: root.settings.providerTitle
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font: Theme.fonts.metadata
                color: Theme.palette.contentPrimary
            }
            TolmGlyph { name: "chevron.up.chevron.down"; symbolSize: Theme.fonts.fine.pixelSize; color: Theme.palette.contentTertiary }
        }
    }
}
