// A toolbar item whose content is a plain button: no bezel of its own, the
// content drawn as it is (the window places the item at its toolbar position).
import QtQuick
import QtQuick.Controls

ToolButton {
    flat: true
    background: null
}
