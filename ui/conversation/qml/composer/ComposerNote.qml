// One of the composer's notes over its card: a line in the small secondary
// text, wrapped to the card's width.
import QtQuick
import QtQuick.Layouts
import Varn.Ui 1.0

Text {
    Layout.fillWidth: true
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font.family: Theme.fonts.metadata.family
    font.pixelSize: Theme.fonts.metadata.pixelSize
    color: Theme.palette.contentSecondary
}
