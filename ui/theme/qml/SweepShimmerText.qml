// A line of text with a bright band sweeping across its glyphs, again and
// again (1.92 s a pass), marking a state in progress: while reduced motion
// is off and the text can be seen, from its start each time it comes into
// view. It reads as its plain text.
import QtQuick
import Varn.Ui 1.0

SweepTextItem {
    id: root
    // The band's place: -0.5 before the text, 1.1 past it.
    property real sweep: -0.5
    readonly property bool bandVisible: swept
    font: Theme.fonts.body
    color: Theme.secondaryText
    width: implicitWidth
    height: implicitHeight
    phase: root.sweep
    swept: !Theme.reduceMotion
    Accessible.role: Accessible.StaticText
    Accessible.name: text

    ShownWatch { id: seen; item: root }
    NumberAnimation on sweep {
        running: !Theme.reduceMotion && seen.shown
        from: -0.5
        to: 1.1
        duration: 1920
        loops: Animation.Infinite
    }
}
