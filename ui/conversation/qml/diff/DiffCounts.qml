// The "+n" and "-n" of a diff card's header: each shows when its count is
// above 0, both in the created style.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Row {
    required property var model
    spacing: 6
    visible: model.showsStats
    Text {
        visible: parent.model.showsAdditions
        text: parent.model.additionsText
        textFormat: Text.PlainText
        font: parent.model.showsCreation ? Theme.fonts.fine : Theme.fonts.code
        color: Theme.palette.diffAddedInk
    }
    Text {
        visible: parent.model.showsDeletions
        text: parent.model.deletionsText
        textFormat: Text.PlainText
        font: parent.model.showsCreation ? Theme.fonts.fine : Theme.fonts.code
        color: Theme.palette.diffRemovedInk
    }
}
