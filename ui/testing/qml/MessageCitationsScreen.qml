// The message rows, then the first citation of the reply clicked, once it
// stands: a tap where it stands and the link within the same moment, as a
// reader's click gives.
import QtQuick
import Varn.Conversation 1.0

Column {
    id: rows
    y: 16
    width: parent.width
    spacing: 16
    Repeater {
        model: messageRows
        MessageRow {
            required property var modelData
            width: rows.width
            model: modelData
        }
    }
    function citedProse(item) {
        if (item.annotationPresentation !== undefined && item.annotations.length > 0)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = citedProse(item.children[i])
            if (found)
                return found
        }
        return null
    }
    // The rows make their parts as they first lay out: looked for each
    // frame until the reply's prose stands (for two seconds at most).
    Timer {
        property int tries: 0
        interval: 16
        repeat: true
        running: true
        onTriggered: {
            const prose = rows.citedProse(rows)
            if (!prose && ++tries < 120)
                return
            stop()
            if (!prose)
                return
            prose.annotationPresentation.tap(prose.width * 0.3, 10)
            prose.annotationPresentation.activate("varn-annotation://reference/1")
        }
    }
}
