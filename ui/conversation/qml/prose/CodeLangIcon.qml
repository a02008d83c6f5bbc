// The 14-point icon of a file path's language, or the document symbol;
// decorative, hidden from assistive technologies.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: icon
    property string path
    readonly property string picture: CodeLangIcons.source(path, Theme.secondaryText)
    width: 14
    height: 14
    Accessible.ignored: true

    // Stretched over the frame, then scaled about its centre by the logo's
    // optical size: a large one overflows without moving its neighbours.
    Image {
        objectName: "code-lang-icon.picture"
        visible: icon.picture.length > 0
        anchors.fill: parent
        source: icon.picture
        sourceSize: Qt.size(28, 28)
        fillMode: Image.Stretch
        smooth: true
        scale: CodeLangIcons.scale(icon.path)
    }
    TolmGlyph {
        objectName: "code-lang-icon.symbol"
        visible: icon.picture.length === 0
        anchors.centerIn: parent
        name: "doc.text"
        symbolSize: Theme.fonts.metadata.pixelSize
        size: 14
        color: Theme.mutedText
    }
}
