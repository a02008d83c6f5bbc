// The whole preview and detail of a permission request whose card draws
// them cut: a sheet under the request's title with the text in pieces
// (PermissionCardModel.readerPieces), made only near the list's viewport.
// Escape or a tap outside closes it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Varn.Ui 1.0
import Varn.Conversation 1.0

Popup {
    id: root
    property string title
    property var titleMarks: []
    property var pieces: []
    // Each piece's marks (shown_marks.h), in the pieces' order.
    property var pieceMarks: []
    // The source text a piece's drawn range stands for, which a copy
    // takes: (index, start, end) => string; none copies what is drawn.
    property var sourceOf: null

    parent: Overlay.overlay
    modal: true
    focus: true
    x: 0
    y: parent ? Math.max(0, parent.height - height) : 0
    width: parent ? parent.width : 0
    height: parent ? Math.round(parent.height * 0.85) : 0
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle {
        radius: 24
        color: Theme.palette.contentCanvas
        // Square lower corners: the sheet stands on the window's bottom edge.
        Rectangle { anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom; height: 24; color: parent.color }
    }

    contentItem: ColumnLayout {
        objectName: "permission.reader"
        spacing: 0
        MarkedText {
            Layout.fillWidth: true
            Layout.margins: Theme.spacing.rowInset
            // The title as its card cuts it (280 bytes at most), drawn
            // whole here; a longer one's whole text is the first piece.
            text: root.title
            marks: root.titleMarks
            wrapMode: MarkedTextItem.Wrap
            font: Theme.fonts.heading
            color: Theme.primaryText
            Accessible.role: Accessible.Heading
        }
        ListView {
            objectName: "permission.reader.text"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.leftMargin: Theme.spacing.rowInset
            Layout.rightMargin: Theme.spacing.rowInset
            Layout.bottomMargin: Theme.spacing.rowInset
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: root.pieces
            ScrollBar.vertical: ScrollBar {}
            delegate: TextEdit {
                id: piece
                required property string modelData
                required property int index
                width: ListView.view.width
                textFormat: TextEdit.PlainText
                MarkedDocument { target: piece.textDocument; text: piece.modelData; marks: root.pieceMarks[piece.index] || [] }
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font: Theme.fonts.control
                color: Theme.primaryText
                Keys.onPressed: event => {
                    if (!root.sourceOf || !event.matches(StandardKey.Copy))
                        return
                    ConversationEnvironment.copyPlainText(root.sourceOf(index, selectionStart, selectionEnd))
                    event.accepted = true
                }
            }
        }
    }
}
