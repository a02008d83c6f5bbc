// One folded block of injected context: a one-line label naming its tag,
// and, when opened, the block's raw text, selectable and shown as it is
// but for its piles of stacked marks, each drawn as four and one mark for
// the rest; a copy takes the text itself, every mark in it.
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Column {
    id: section
    property string tag
    property string rawContent
    property bool isExpanded: false
    objectName: "fixture.contextfold.disclosure"
    spacing: 6
    // The section unwrapped, what a bubble around it hugs (`hugged`): its
    // label, and its text while open. A section no bubble hugs (a reply's)
    // never lays its text out unwrapped to measure it.
    property bool hugged: false
    readonly property real naturalWidth: Math.max(chevron.width + summary.anchors.leftMargin + summary.implicitWidth,
                                                  section.hugged && section.isExpanded ? content.implicitWidth : 0)

    Accessible.role: Accessible.Grouping
    Accessible.name: L10n.format("context_fold.a11y", [section.tag])

    Item {
        objectName: "fixture.contextfold.toggle"
        width: section.width
        height: Math.max(chevron.implicitHeight, summary.implicitHeight)
        Accessible.role: Accessible.Button
        Accessible.name: summary.text
        Accessible.onPressAction: section.isExpanded = !section.isExpanded
        KeyPress.onPressed: section.isExpanded = !section.isExpanded
        TolmGlyph {
            id: chevron
            anchors.verticalCenter: parent.verticalCenter
            name: section.isExpanded ? "chevron.down" : "chevron.right"
            size: 12
            color: Theme.secondaryText
        }
        Text {
            id: summary
            anchors.left: chevron.right
            anchors.leftMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            text: L10n.format("context_fold.label", [section.tag])
            textFormat: Text.PlainText
            color: Theme.secondaryText
            font: Theme.fonts.metadata
        }
        MinimumHitArea { onClicked: section.isExpanded = !section.isExpanded }
    }
    TextEdit {
        id: content
        objectName: "fixture.contextfold.content"
        visible: section.isExpanded
        width: section.width
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        color: Theme.secondaryText
        font: Theme.fonts.code
        Keys.onPressed: event => {
            if (!event.matches(StandardKey.Copy))
                return
            ConversationEnvironment.copySource(content.textDocument, content.selectionStart, content.selectionEnd)
            event.accepted = true
        }
        PiledDocument { target: content.textDocument; source: section.rawContent }
    }
}
