// An error line under a row: caption, red, across the row, padded 14 at the sides and 8 below.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0

Text {
    Layout.fillWidth: true
    Layout.leftMargin: 14
    Layout.rightMargin: 14
    Layout.bottomMargin: 8
    font: Theme.fonts.caption
    color: Theme.red
    wrapMode: Text.Wrap
    textFormat: Text.PlainText
}
