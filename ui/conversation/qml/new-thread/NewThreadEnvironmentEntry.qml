// The first row of the configuration area: host and project in one line;
// a tap opens the environment picker.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

MouseArea {
    id: root
    property var model
    readonly property var entry: model.environmentEntry

    objectName: "new-thread.host"
    implicitHeight: 48
    Layout.fillWidth: true
    onClicked: root.model.openEnvironmentPicker()
    KeyPress.onPressed: root.model.openEnvironmentPicker()
    KeyPress.group: "new-thread.rows"
    Accessible.onPressAction: root.model.openEnvironmentPicker()
    Accessible.role: Accessible.Button
    Accessible.name: root.entry.accessibleName
    Accessible.description: root.entry.hint

    RowLayout {
        anchors.fill: parent
        anchors.rightMargin: Theme.spacing.block
        spacing: 11.3
        TolmGlyph { name: "desktopcomputer"; color: Theme.palette.contentTertiary }
        BusySpinner {
            visible: root.entry.loading
            Layout.preferredWidth: 20
            Layout.preferredHeight: 20
            Accessible.name: root.entry.loadingText
        }
        // The summary at its own width (cut when the row is short), the
        // chevron right after it, the rest of the row empty.
        Text {
            objectName: "new-thread.row-value"
            visible: !root.entry.loading
            Layout.minimumWidth: 0
            text: root.entry.summary
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: Theme.fonts.body
            color: Theme.palette.contentPrimary
        }
        TolmGlyph {
            objectName: "new-thread.row-chevron"
            visible: !root.entry.loading
            name: "chevron.up.chevron.down"
            symbolSize: Theme.fonts.footnote.pixelSize
            color: Theme.palette.selectorChevron
            Accessible.ignored: true
        }
        Item { Layout.fillWidth: true }
    }
}
