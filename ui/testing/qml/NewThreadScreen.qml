// The new-thread screen over the screen's form and its composer.
import QtQuick
import Varn.Conversation 1.0

NewThreadView {
    anchors.fill: parent
    model: newThread
    composer: newThread.composer
}
