// The conversation screen as its owner composes it (`conversationOwner`),
// and the draft's annotations over it while the composer's chip opened them.
import QtQuick
import QtQuick.Controls
import Varn.Conversation 1.0

Item {
    anchors.fill: parent
    ConversationScreen {
        anchors.fill: parent
        screen: conversationOwner.screen
        title: conversationTitle
        projectName: conversationProject
        hostName: conversationHost
        canCreateThread: conversationOwner.canCreateThread
        onCreateThread: conversationOwner.createThread()
    }
    Popup {
        parent: Overlay.overlay
        visible: conversationOwner.annotationSheet !== null
        modal: true
        anchors.centerIn: parent
        width: Math.min(520, parent.width - 24)
        height: Math.min(560, parent.height - 48)
        padding: 0
        onClosed: conversationOwner.closeAnnotations()
        Loader {
            anchors.fill: parent
            active: conversationOwner.annotationSheet !== null
            sourceComponent: ComposerAnnotationSheet { model: conversationOwner.annotationSheet }
        }
    }
}
