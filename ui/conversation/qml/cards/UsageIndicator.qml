// The token usage of one turn: input, output, cache reads and, when the
// window is known, how full the context is. One line while it fits and the
// text size is not an accessibility size, else a column.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property var model
    readonly property bool stacked: root.model.stacked(Theme.textScale,
                                                       lineProbe.implicitWidth <= root.width || root.width <= 0)
    implicitWidth: stacked ? column.implicitWidth : line.implicitWidth
    implicitHeight: stacked ? column.implicitHeight : line.implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: root.model.accessibilityLabel

    component Token: Row {
        property string label
        property string value
        spacing: 2
        Text { text: parent.label; textFormat: Text.PlainText; font: Theme.fonts.fine; color: Theme.mutedText }
        Text {
            text: parent.value
            textFormat: Text.PlainText
            font: Theme.fonts.fine
            color: Theme.secondaryText
        }
    }
    component Context: Row {
        spacing: Theme.spacing.inline
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.string("usage.context")
            textFormat: Text.PlainText
            font: Theme.fonts.fine
            color: Theme.mutedText
        }
        // A linear bar of the context's fill.
        Rectangle {
            objectName: "usage.context-bar"
            anchors.verticalCenter: parent.verticalCenter
            width: 56
            height: 4
            radius: 2
            color: Qt.alpha(Theme.gray, 0.3)
            Rectangle {
                width: parent.width * Math.max(0, Math.min(1, root.model.fraction))
                height: parent.height
                radius: 2
                color: Theme.palette.liveMark
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.model.percentText
            textFormat: Text.PlainText
            font: Theme.fonts.fine
            color: Theme.mutedText
        }
    }

    // The one-line arrangement, measured to decide whether it fits.
    RowLayout {
        id: line
        visible: !root.stacked
        spacing: Theme.spacing.field
        Repeater {
            model: root.model.tokens
            delegate: Token { required property var modelData; label: modelData.label; value: modelData.value }
        }
        Item { visible: root.model.hasContext; Layout.minimumWidth: 4; Layout.fillWidth: true }
        Context { visible: root.model.hasContext }
    }
    RowLayout {
        id: lineProbe
        visible: false
        spacing: Theme.spacing.field
        Repeater {
            model: root.model.tokens
            delegate: Token { required property var modelData; label: modelData.label; value: modelData.value }
        }
        Item { visible: root.model.hasContext; Layout.minimumWidth: 4 }
        Context { visible: root.model.hasContext }
    }
    Column {
        id: column
        objectName: "usage.column"
        visible: root.stacked
        spacing: Theme.spacing.inline
        Repeater {
            model: root.model.tokens
            delegate: Token { required property var modelData; label: modelData.label; value: modelData.value }
        }
        Context { visible: root.model.hasContext }
    }
}
