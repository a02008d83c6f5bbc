// The drawn pencil outline, stroked 5/57 of its size wide.
import QtQuick
import Varn.Ui 1.0

OutlinePencilItem {
    property real size: 16
    width: size
    height: size
    color: Theme.primaryText
}
