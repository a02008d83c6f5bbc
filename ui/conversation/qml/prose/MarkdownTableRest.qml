// The rows of a long table beyond those it draws as cells, as their source
// (plain, in the code font), scrolling sideways where a line is wider than
// the table. Made by the table (ContentSizedMarkdownTable) below its grid,
// which sets its width and text.
import QtQuick
import QtQuick.Controls
import Varn.Ui 1.0

Flickable {
    id: rest
    property alias text: source.text
    objectName: "markdown.table.rest"
    height: source.implicitHeight + (bar.visible ? bar.height : 0)
    contentWidth: source.implicitWidth
    contentHeight: height
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.horizontal: ScrollBar { id: bar; policy: rest.contentWidth > rest.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

    Text {
        id: source
        topPadding: 8
        textFormat: Text.PlainText
        color: Theme.primaryText
        font: Theme.fonts.code
    }
}
