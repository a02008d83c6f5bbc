// The needs-you queue: its front request's card over the one behind.
import QtQuick
import Varn.Conversation 1.0

NeedsYouCardQueue {
    model: needsYouQueue
    currentCard: needsYouFront
    nextCard: needsYouBehind
    x: 16
    y: 16
    width: parent.width - 32
}
