// The conversation screen as its owner composes it: the navigation bar (the
// title with its project and host, the more menu), the timeline over all the
// room below it with the subagents' count chip at its top, and docked at its
// bottom the open requests (the questions' records, the dock with the
// request it shows) above the model's capsule and the composer: their
// measured height is the list's bottom inset, so the last lines always stay
// above what covers them. The
// chip's tap opens the subagent picker over the screen. Draws from a
// ConversationScreenModel (`screen`); what the owner adds (a sheet over the
// screen) it lays over this item.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: root
    required property var screen
    property string title
    property string projectName
    property string hostName
    // The more menu's new thread on the conversation's host and project.
    property bool canCreateThread: false
    signal createThread()
    readonly property var requests: root.screen.requests

    RowLayout {
        id: bar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        anchors.topMargin: 8
        spacing: 8
        ConversationNavigationTitle {
            Layout.fillWidth: true
            title: root.title
            projectName: root.projectName
            hostName: root.hostName
        }
        ConversationNavigationActions {
            moreMenu: Component {
                Menu {
                    ConversationNewThreadMenuItem {
                        canCreate: root.canCreateThread
                        onCreate: root.createThread()
                    }
                }
            }
        }
    }

    TimelineList {
        id: list
        anchors.top: bar.bottom
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        timeline: root.screen.timeline
        banner: root.screen.banner
        bottomInset: dock.height
        bottomFade: true
        onReadingSettled: root.screen.readingSettled()
    }

    SubagentCountChip {
        visible: root.screen.subagentChip !== null
        model: root.screen.subagentChip
        anchors.top: list.top
        anchors.right: parent.right
        anchors.rightMargin: 12
    }

    // What covers the list's bottom: the open requests, then the composer's
    // card with its own insets (no margins of the screen's around it).
    Column {
        id: dock
        objectName: "conversation.dock"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        Column {
            x: 12
            width: dock.width - 24
            spacing: 8
            bottomPadding: records.count > 0 || shown.active ? 8 : 0
            // The questions not in the dock, each opening its card there.
            Repeater {
                id: records
                model: root.requests.questionRecords
                QuestionRecordCard {
                    required property var modelData
                    width: parent.width
                    prompt: modelData.prompt
                    readOnly: modelData.readOnly
                    onOpen: root.requests.openQuestion(modelData.requestID)
                }
            }
            Loader {
                id: shown
                active: root.requests.dockKind !== ""
                visible: active
                width: parent.width
                sourceComponent: root.requests.dockKind === "queue" ? queueDock
                               : root.requests.dockKind === "question" ? questionDock
                               : root.requests.dockKind === "permission" ? permissionDock : null
            }
        }
        // The conversation's model at the card's trailing edge: its capsule
        // opens the details sheet.
        Item {
            width: dock.width
            height: capsule.visible ? capsule.height + 6 : 0
            ModelContextCapsule {
                id: capsule
                visible: root.screen.composer.modelDetails.capsuleShown && !root.screen.composer.fullscreen
                x: parent.width - width - 16
                details: root.screen.composer.modelDetails
            }
        }
        ComposerCard {
            width: dock.width
            model: root.screen.composer
            Component.onCompleted: root.screen.composerShown()
        }
    }
    Component {
        id: permissionDock
        PermissionDock {
            maximumHeight: 320
            PermissionCard { model: root.requests.dockCard; width: parent.width }
        }
    }
    Component {
        id: questionDock
        PermissionDock {
            maximumHeight: 380
            isChoiceQuestion: root.requests.dockChoiceQuestion
            PermissionQuestionCard { model: root.requests.dockCard; width: parent.width; maximumHeight: 360 }
        }
    }
    Component {
        id: queueDock
        NeedsYouCardQueue {
            model: root.requests.queue
            currentCard: root.requests.queueFront
            nextCard: root.requests.queueNext
        }
    }

    // The subagents of the conversation and their transcripts.
    Popup {
        parent: Overlay.overlay
        visible: root.screen.subagentPicker !== null
        modal: true
        anchors.centerIn: parent
        width: Math.min(520, parent.width - 24)
        height: Math.min(640, parent.height - 48)
        padding: 0
        onClosed: root.screen.closeSubagentPicker()
        SubagentPicker {
            anchors.fill: parent
            picker: root.screen.subagentPicker
        }
    }

    // The plus popover reaches up to the top of the timeline, never over the
    // conversation's title.
    Binding {
        target: root.screen.composer
        property: "menuTopEdge"
        value: {
            const moved = [list.y, list.height, root.height]
            return list.mapToItem(null, 0, 0).y
        }
    }

    Component.onCompleted: root.screen.appeared()
    Component.onDestruction: root.screen.disappeared()
}
