// A provider row still loading: the placeholder shapes at the row's inset,
// shimmering unless the list failed. Its label, value and identifier are the
// caller's.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    property bool failed: false
    implicitHeight: Math.max(Theme.tokens.Spacing.minimumHit, skeleton.implicitHeight)
    Accessible.role: Accessible.StaticText

    ProviderSkeletonItem {
        id: skeleton
        objectName: "new-thread.provider-skeleton"
        x: 36
        width: Math.min(implicitWidth, Math.max(0, root.width - 36 - 16))
        height: root.height
        color: Theme.palette.surfaceTertiary
        shimmers: !root.failed
        reduceMotion: ConversationEnvironment.reduceMotion
        capturePhase: ConversationEnvironment.capturePhase
    }
}
