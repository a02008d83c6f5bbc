// A subagent's read-only transcript: a scrolling list of its messages drawn
// as the conversation's message rows, under one element at the top (the
// failure with its retry, the progress indicator, the older-page button or
// the empty text). It tells the view model whether its window shows; the
// view model loads, polls and merges.
import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Varn.Ui 1.0
import Varn.Conversation 1.0

ListView {
    id: root
    property var transcript: null
    readonly property bool sceneActive: root.Window.window !== null && root.Window.visibility !== Window.Hidden
                                        && root.Window.visibility !== Window.Minimized
    objectName: "subagent.transcript"
    clip: true
    spacing: 8
    topMargin: 16
    bottomMargin: 16
    model: root.transcript ? root.transcript.rows : null
    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

    onSceneActiveChanged: if (root.transcript) root.transcript.sceneActive = root.sceneActive
    onTranscriptChanged: if (root.transcript) root.transcript.sceneActive = root.sceneActive
    Component.onCompleted: if (root.transcript) root.transcript.sceneActive = root.sceneActive

    header: Item {
        readonly property string element: root.transcript ? root.transcript.top : ""
        width: root.width
        height: element.length > 0 ? content.implicitHeight + root.spacing : 0
        Column {
            id: content
            x: 16
            width: parent.width - 32
            spacing: 8
            Text {
                visible: root.transcript ? root.transcript.showsFailure : false
                width: parent.width
                text: root.transcript ? root.transcript.unavailableText : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.fonts.body
                color: Theme.secondaryText
            }
            Button {
                objectName: "subagent.retry"
                visible: root.transcript ? root.transcript.showsFailure : false
                text: root.transcript ? root.transcript.retryText : ""
                contentItem: PlainControlText {}
                flat: true
                onClicked: root.transcript.retry()
            }
            BusySpinner {
                objectName: "subagent.loading"
                visible: root.transcript ? root.transcript.showsLoading : false
            }
            Button {
                objectName: "subagent.older"
                visible: root.transcript ? root.transcript.showsOlder : false
                text: root.transcript ? root.transcript.olderText : ""
                contentItem: PlainControlText {}
                flat: true
                onClicked: root.transcript.showOlder()
            }
            Text {
                objectName: "subagent.no-messages"
                visible: root.transcript ? root.transcript.showsEmpty : false
                width: parent.width
                text: root.transcript ? root.transcript.emptyText : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font: Theme.fonts.body
                color: Theme.secondaryText
            }
        }
    }

    delegate: MessageRow {
        required property var row
        width: root.width
        model: row
    }
}
