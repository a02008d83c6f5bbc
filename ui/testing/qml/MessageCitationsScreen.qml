// The message rows, then the first citation of the reply clicked: a tap
// where it stands and the link within the same moment, as a reader's click
// gives.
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
    Component.onCompleted: Qt.callLater(() => {
        const prose = rows.citedProse(rows)
        if (!prose)
            return
        prose.annotationPresentation.tap(prose.width * 0.3, 10)
        prose.annotationPresentation.activate("varn-annotation://reference/1")
    })
}
