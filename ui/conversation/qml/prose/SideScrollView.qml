// A view whose content scrolls sideways, by the keys as by the pointer:
// while its content is wider than it, a Tab stop, ringed, whose Left and
// Right scroll it toward their side and Home and End take it to the start
// and end of its lines (`readsRightToLeft`: the start at the right). The keys
// are its own only while it holds the focus itself: those of a control
// inside it (a cell's link) go on to the views around it.
import QtQuick
import Varn.Ui 1.0

Flickable {
    id: view
    property bool readsRightToLeft: false
    activeFocusOnTab: contentWidth > width + 0.5
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    Keys.onPressed: event => {
        if (Window.activeFocusItem !== view)
            return
        const to = KeyboardFocus.sideScroll(event.key, event.modifiers, contentX, contentWidth, width,
                                            view.readsRightToLeft)
        if (to < 0)
            return
        contentX = to
        event.accepted = true
    }
}
