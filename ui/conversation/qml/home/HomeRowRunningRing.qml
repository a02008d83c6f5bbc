// The ring a thread row shows while its agent works: one turn every 2.4 s,
// every ring at one angle; still at -90 degrees with reduced motion or
// during a capture. Hidden from accessibility.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

RunningRingItem {
    implicitWidth: Theme.tokens.ControlHomeThread.ringDiameter
    implicitHeight: Theme.tokens.ControlHomeThread.ringDiameter
    color: Theme.palette.contentPrimary
    still: ConversationEnvironment.reduceMotion || ConversationEnvironment.capturePhase !== undefined
    Accessible.ignored: true
}
