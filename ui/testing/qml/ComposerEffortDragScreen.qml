// The composer's screen under the owner's own effort track, which offers the
// drag, over the conversation above the card.
import QtQuick
import Varn.Conversation 1.0

ComposerScreen {
    ComposerEffortTrack {
        objectName: "fixture.owner.effort-track"
        x: 16
        y: 260
        width: parent.width - 32
        settings: composerModel.settings
        dragOffered: true
    }
}
