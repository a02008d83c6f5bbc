// The press area of a small control: at least the design's minimum hit (44
// points) each way, so that a finger's tap lands on the control while it
// keeps its drawn size. It lies over the control it is put in and grows
// evenly about it; where a neighbour stands close on one side, `grows` names
// the sides it grows towards instead (Qt.AlignLeft: only leftwards, Qt.AlignTop:
// only upwards; Qt.AlignRight and Qt.AlignBottom likewise).
import QtQuick
import Varn.Ui 1.0

MouseArea {
    property int grows: Qt.AlignHCenter | Qt.AlignVCenter
    readonly property real minimum: Theme.tokens.Spacing.minimumHit
    width: Math.max(parent ? parent.width : 0, minimum)
    height: Math.max(parent ? parent.height : 0, minimum)
    x: !parent ? 0 : (grows & Qt.AlignLeft) ? parent.width - width : (grows & Qt.AlignRight) ? 0 : (parent.width - width) / 2
    y: !parent ? 0 : (grows & Qt.AlignTop) ? parent.height - height : (grows & Qt.AlignBottom) ? 0 : (parent.height - height) / 2
}
