// Laid behind the content it measures (its size is the content's): reports
// the height once when shown, and again on every later change (not for the
// sizes it passes through while it is being made).
import QtQuick

Item {
    id: root
    signal report(real height)
    property bool shown: false
    Component.onCompleted: {
        shown = true
        root.report(height)
    }
    onHeightChanged: if (shown) root.report(height)
}
