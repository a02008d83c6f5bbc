// The subagent picker, with whatever transcript it has pushed.
import QtQuick
import Varn.Conversation 1.0

SubagentPicker {
    anchors.fill: parent
    picker: subagentPicker
}
