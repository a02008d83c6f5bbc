// A centred page status: a title, an optional quieter hint below it and,
// when an action component is given, the action below the text.
import QtQuick
import Varn.Ui 1.0

Item {
    id: root
    property string title
    property string hint
    property Component action: null
    readonly property var tokens: Theme.tokens.PageStatus
    implicitWidth: column.implicitWidth + 2 * tokens.horizontalInset
    implicitHeight: column.implicitHeight

    Column {
        id: column
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.max(0, root.width - 2 * root.tokens.horizontalInset)
        spacing: root.tokens.actionGap
        Column {
            width: parent.width
            spacing: root.tokens.textGap
            Text {
                width: parent.width
                text: root.title
                textFormat: Text.PlainText
                font: Theme.fonts.body
                color: Theme.secondaryText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
            Text {
                visible: root.hint.length > 0
                width: parent.width
                text: root.hint
                textFormat: Text.PlainText
                font: Theme.fonts.footnote
                color: Theme.palette.inkTertiary
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
            }
        }
        Loader {
            active: root.action !== null
            visible: active
            sourceComponent: root.action
            anchors.horizontalCenter: parent.horizontalCenter
        }
    }
}
