// An icon-only action of the plan card (48-point square) or of the plan
// reader (44-point square on a circle); the copy symbol is drawn mirrored.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

MouseArea {
    id: root
    property string symbol
    property string label
    property bool reader: false
    // The symbol's point size: the reader's close button takes its own.
    property real glyphSize: reader ? Theme.tokens.PlanReader.glyphSize : Theme.tokens.PlanCard.actionGlyphSize
    signal activated()
    implicitWidth: reader ? Theme.tokens.Spacing.minimumHit : Theme.tokens.PlanCard.actionHit
    implicitHeight: implicitWidth
    onClicked: root.activated()
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: root.activated()
    KeyPress.onPressed: root.activated()
    Rectangle {
        visible: root.reader
        anchors.centerIn: parent
        width: Theme.tokens.PlanReader.controlVisualSize
        height: width
        radius: width / 2
        color: Theme.palette.planReaderControl
        border.width: 1
        border.color: Theme.palette.planReaderBorder
    }
    TolmGlyph {
        id: glyph
        anchors.centerIn: parent
        name: root.symbol
        symbolSize: root.glyphSize
        color: root.reader ? Theme.palette.planReaderControlInk : Theme.palette.planCardActionInk
        transform: Scale { xScale: CardRules.mirrored(root.symbol) ? -1 : 1; origin.x: glyph.width / 2 }
    }
}
