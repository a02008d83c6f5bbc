// The diff viewer sheet over the last turn's files.
import QtQuick
import Varn.Conversation 1.0

DiffViewerSheet {
    model: diffSheet
    anchors.fill: parent
}
