// A warning glyph that opens a popover listing the assembly notes, one per line.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0

ToolButton {
    id: root
    property var lines: []
    property bool shown: false
    contentItem: TolmGlyph { name: "exclamationmark.circle"; color: Theme.orange; symbolSize: Theme.fonts.title3.pixelSize }
    ToolTip.text: L10n.string("companion.pairing.assembly_notes")
    ToolTip.visible: noteHover.hovered
    HoverHandler { id: noteHover }
    Accessible.name: L10n.string("companion.pairing.assembly_notes")
    onClicked: shown = !shown

    // A popover goes with its button: hidden with it, never left over a pane
    // that is no longer shown.
    onVisibleChanged: if (!visible) shown = false
    Popup {
        // A popup keeps the colours it was made with unless it follows its button.
        palette: root.palette
        visible: root.shown && root.visible
        y: root.height
        width: 320 + 24
        padding: 12
        onClosed: root.shown = false
        ColumnLayout {
            width: 320
            spacing: 8
            Repeater {
                model: root.lines
                delegate: TextEdit {
                    required property string modelData
                    text: modelData
                    readOnly: true
                    selectByMouse: true
                    wrapMode: Text.Wrap
                    font: Theme.fonts.footnote
                    color: Theme.primaryText
                    Layout.fillWidth: true
                }
            }
        }
    }
}
