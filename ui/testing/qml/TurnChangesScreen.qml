// The turn changes card of the last turn.
import QtQuick
import Varn.Conversation 1.0

TurnChangesCard {
    model: turnChanges
    x: 16
    y: 16
    width: parent.width - 32
}
