// The sheet of a set of changed files: expandable file cards that load their
// diffs when opened, and, with workspace operations, a switch to browse every
// file of the workspace. Draws from a DiffViewerSheetModel (`model`).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Rectangle {
    id: root
    required property var model
    property string languageTag: ""
    color: Theme.windowBackground
    implicitWidth: 480
    implicitHeight: 640

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Text {
            objectName: "diff-viewer.title"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            text: root.model.title
            textFormat: Text.PlainText
            font: Theme.fonts.heading
            color: Theme.primaryText
        }
        // The segment switch.
        Item {
            visible: root.model.showsSegments
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 6
            Layout.bottomMargin: 6
            implicitHeight: 44
            Rectangle {
                anchors.centerIn: parent
                width: parent.width
                height: 32
                radius: 16
                color: ConversationStyle.segmentFill(false)
                Accessible.ignored: true
            }
            Rectangle {
                width: Math.max(parent.width / 2 - 4, 0)
                height: root.model.transitioning ? 40 : 28
                radius: height / 2
                x: (parent.width / 2) * (root.model.showsWorkspace ? 1.5 : 0.5) - width / 2
                y: (parent.height - height) / 2
                color: ConversationStyle.segmentFill(true)
                opacity: root.model.transitioning ? 0.2 : 1
                Behavior on x { enabled: !Theme.reduceMotion; NumberAnimation { duration: 300; easing.type: Easing.InOutQuad } }
                Accessible.ignored: true
            }
            RowLayout {
                anchors.fill: parent
                spacing: 0
                SegmentButton { objectName: "diff-viewer.modified"; label: L10n.string("diffviewer.workspace_modified"); selected: !root.model.showsWorkspace; onActivated: root.model.selectSegment(false) }
                SegmentButton { objectName: "diff-viewer.all-files"; label: L10n.string("diffviewer.workspace_all"); selected: root.model.showsWorkspace; onActivated: root.model.selectSegment(true) }
            }
        }
        // Everything below is built again when the workspace's identity changes.
        Loader {
            id: below
            Layout.fillWidth: true
            Layout.fillHeight: true
            property string identity: root.model.workspaceIdentity + (root.model.showsWorkspaceList ? ":all" : ":modified")
            onIdentityChanged: { active = false; active = true }
            sourceComponent: root.model.showsWorkspaceList ? workspaceList : modifiedFiles
        }
    }

    Component {
        id: workspaceList
        WorkspaceFileList {
            sheet: root.model
            languageTag: root.languageTag
        }
    }
    Component {
        id: modifiedFiles
        ListView {
            id: list
            clip: true
            spacing: 6
            topMargin: 16
            bottomMargin: 16
            leftMargin: 16
            rightMargin: 16
            model: root.model.fileModel
            ScrollBar.vertical: ScrollBar {}
            header: Text {
                visible: root.model.emptyText.length > 0
                height: visible ? implicitHeight + 6 : 0
                text: root.model.emptyText
                textFormat: Text.PlainText
                font: Theme.fonts.fine
                color: Theme.mutedText
            }
            delegate: DiffViewerFileCard { sheet: root.model; width: list.width - 32 }
            Component.onCompleted: {
                const focus = root.model.initialFileFocus
                if (focus.length === 0) return
                for (let i = 0; i < root.model.files.length; ++i) {
                    if (root.model.files[i].rowID === focus) { list.positionViewAtIndex(i, ListView.Beginning); break }
                }
            }
        }
    }
}
