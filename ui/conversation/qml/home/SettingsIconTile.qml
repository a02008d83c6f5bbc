// A settings row's icon: the named glyph, centred on a square of the given
// colour with rounded corners; the theme's tile size at the default text
// size, growing with it. Hidden from accessibility.
import QtQuick
import Varn.Ui 1.0

Item {
    id: root
    property string systemName
    property color color: Theme.palette.accent
    readonly property real size: Theme.tokens.Spacing.settingsTileSize * Theme.textScale
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: Theme.tokens.Radius.settingsTile
        color: root.color
    }
    TolmGlyph {
        anchors.centerIn: parent
        name: root.systemName
        // A bundled image at the glyph's default side; a symbol at the
        // body font's size.
        symbolSize: Theme.fonts.body.pixelSize
        color: Theme.palette.onAccent
    }
}
