// The label of a Qt Quick Controls item (a button, a menu item, a delegate,
// a check box ...) drawn as plain characters. The styles' own labels read a
// control's text as rich text: a title from a host, an agent or a user such
// as `Opus <img src="...">` would load a picture (and crash the label drawn
// outside a QML context), `<b>` or `<font size=7>` would restyle it. Every
// control that shows such text takes this as its contentItem:
//
//     MenuItem { text: modelData.title; contentItem: PlainControlText {} }
//
// It reads the control it stands in (its parent) for the text, font and the
// colour the styles give it, and keeps clear of the control's check mark or
// submenu arrow.
import QtQuick
import QtQuick.Templates as T

Text {
    id: label
    // The control whose label this is: the parent a contentItem gets.
    property Item control: parent
    readonly property bool listed: control instanceof T.MenuItem || control instanceof T.ItemDelegate
    // A check mark leads in a menu item, a check box, a radio button and a
    // switch, and trails in a delegate (a check or switch delegate).
    readonly property Item mark: control && control.indicator ? control.indicator : null
    readonly property real markRoom: mark && (!(control instanceof T.MenuItem) || control.checkable)
                                     ? mark.width + control.spacing : 0
    readonly property bool markLeads: !(control instanceof T.ItemDelegate)
    readonly property real arrowRoom: control instanceof T.MenuItem && control.subMenu && control.arrow
                                      ? control.arrow.width + control.spacing : 0
    readonly property bool mirrored: control ? control.mirrored === true : false

    text: control && control.text !== undefined ? control.text : ""
    textFormat: Text.PlainText
    font: control ? control.font : Qt.application.font
    // The colours the styles' own labels take.
    color: !control ? "black"
           : listed ? (control.highlighted || (control.down && control instanceof T.MenuItem)
                       ? control.palette.highlightedText : control.palette.text)
           : mark ? control.palette.windowText
           : control.palette.buttonText
    elide: Text.ElideRight
    verticalAlignment: Text.AlignVCenter
    horizontalAlignment: listed || mark ? Text.AlignLeft : Text.AlignHCenter
    leftPadding: (markLeads !== mirrored ? markRoom : 0) + (mirrored ? arrowRoom : 0)
    rightPadding: (markLeads === mirrored ? markRoom : 0) + (mirrored ? 0 : arrowRoom)
}
