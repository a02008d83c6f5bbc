// The 14-point icon of a file path's language, or the document symbol;
// decorative, hidden from assistive technologies.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: icon
    property string path
    readonly property string picture: CodeLangIcons.source(path)
    width: 14
    height: 14
    Accessible.ignored: true

    Image {
        visible: icon.picture.length > 0
        anchors.fill: parent
        source: icon.picture
        fillMode: Image.Stretch
        smooth: true
        scale: CodeLangIcons.scale(icon.path)
    }
    TolmGlyph {
        visible: icon.picture.length === 0
        anchors.centerIn: parent
        name: "doc.text"
        symbolSize: Theme.fonts.metadata.pixelSize
        size: 14
        color: Theme.mutedText
    }
}
