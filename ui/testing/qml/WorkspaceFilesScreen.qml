// The diff viewer sheet over the workspace's files alone.
import QtQuick
import Varn.Conversation 1.0

DiffViewerSheet {
    model: workspaceSheet
    anchors.fill: parent
}
