// The subagent count chip for one and for five subagents.
import QtQuick
import Varn.Conversation 1.0

Column {
    x: 16
    y: 16
    spacing: 16
    SubagentCountChip { model: chipOne }
    SubagentCountChip { model: chipFive }
}
