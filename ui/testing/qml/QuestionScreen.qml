// Each question card on the dock that holds it.
import QtQuick
import Varn.Conversation 1.0

Column {
    x: 16
    y: 16
    width: parent.width - 32
    spacing: 16
    Repeater {
        model: questionCards
        PermissionDock {
            width: parent.width
            isChoiceQuestion: true
            PermissionQuestionCard { model: modelData; width: parent.width }
        }
    }
}
