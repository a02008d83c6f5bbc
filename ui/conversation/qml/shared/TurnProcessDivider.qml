// The thin rule between a turn's process (its header or working steps) and
// its answer; its paddings are set where it is placed.
import QtQuick
import Varn.Ui 1.0

Rectangle {
    objectName: "timeline.process-divider"
    implicitHeight: 1
    color: Theme.palette.turnProcessDivider
    Accessible.ignored: true
}
