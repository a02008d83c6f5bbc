// A code card's title where the card's ground cannot draw it (another
// renderer): the Text it stands for, bound to its header.
import QtQuick

Text {
    property QtObject header
    text: header ? header.text : ""
    textFormat: Text.PlainText
    color: header ? header.color : "black"
    font: header ? header.font : Qt.font({})
}
