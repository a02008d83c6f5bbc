// A code or preformatted block drawn as a rounded card. On top a strip with
// the language's title and a copy button; below, the body, one row per
// source line, selectable and scrolling sideways (CodeBlockBody draws it
// until the reader reaches for it).
import QtQuick
import Varn.Ui 1.0
import Varn.Conversation 1.0

Item {
    id: card
    property string code
    property var language
    property bool plainText: false
    readonly property alias model: codeModel
    readonly property var tokens: Theme.tokens.MarkdownBlockCodeBlock

    objectName: "code-block"
    implicitWidth: Math.max(header.implicitWidth, body.contentWidth)
    implicitHeight: header.height + body.height

    Accessible.role: Accessible.Grouping
    Accessible.name: codeModel.accessibilityLabel

    CodeBlockModel {
        id: codeModel
        environment: ConversationEnvironment
        code: card.code
        language: card.language
        plainText: card.plainText
    }

    // The ground and the header strip over its top, its top corners
    // rounded with the card, and the header's title and copy glyph.
    CodeBlockFrame {
        id: ground
        anchors.fill: parent
        radius: card.tokens.cardCorner
        color: Theme.palette.markdownCodeBackground
        headerHeight: header.height
        headerColor: Theme.palette.markdownCodeHeader
        header: header
        rectangles: Component {
            Item {
                anchors.fill: parent
                Rectangle {
                    anchors.fill: parent
                    radius: ground.radius
                    color: ground.color
                }
                Rectangle {
                    width: parent.width
                    height: ground.headerHeight
                    radius: ground.radius
                    color: ground.headerColor
                }
                Rectangle {
                    y: ground.headerHeight - height
                    width: parent.width
                    height: Math.min(ground.headerHeight, ground.radius)
                    color: ground.headerColor
                }
            }
        }
    }

    // The language's title and the copy button, drawn by the ground.
    CodeBlockHeader {
        id: header
        width: parent.width
        text: codeModel.languageTitle
        font: codeModel.titleFont
        color: Theme.primaryText
        copied: codeModel.copied
        copyLabel: codeModel.copyLabel
        topInset: card.plainText ? card.tokens.plainHeaderTopInset : card.tokens.headerTopInset
        leadingInset: card.tokens.horizontalInset
        trailingInset: card.tokens.headerTrailingInset
        buttonSide: Theme.tokens.Spacing.minimumHit
        onCopy: codeModel.copy()
    }

    // The rows, drawn until the reader reaches for them; then the body
    // below, which selects and scrolls.
    CodeBlockBody {
        id: body
        objectName: "code-block.scroll"
        anchors.top: header.bottom
        width: parent.width
        horizontalInset: card.plainText ? card.tokens.plainHorizontalInset : card.tokens.horizontalInset
        topInset: card.plainText ? card.tokens.plainBodyTopInset : card.tokens.bodyTopInset
        bottomInset: card.plainText ? card.tokens.plainBodyBottomInset : card.tokens.bodyBottomInset
        styled: codeModel.styledText
        code: codeModel.code
        color: Theme.palette.codePlain

        full: Component {
            Flickable {
                id: sideways
                readonly property Item edit: rows
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                implicitHeight: rows.implicitHeight + body.topInset + body.bottomInset
                height: implicitHeight
                contentWidth: rows.implicitWidth + 2 * body.horizontalInset
                contentHeight: height
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                // Where its rows hold the focus, Left and Right scroll it,
                // Home and End to its ends.
                Keys.onPressed: (event) => {
                    // Code reads left to right in any paragraph.
                    const to = KeyboardFocus.sideScroll(event.key, event.modifiers, contentX, contentWidth, width, false)
                    if (to < 0) return
                    contentX = to
                    event.accepted = true
                }

                Accessible.role: Accessible.StaticText
                Accessible.name: codeModel.code

                TextEdit {
                    id: rows
                    x: body.horizontalInset
                    y: body.topInset
                    width: Math.max(implicitWidth, body.width - 2 * body.horizontalInset)
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.NoWrap
                    textFormat: TextEdit.PlainText
                    color: body.color
                    selectionColor: Theme.controls.highlight
                    // Rows wider than the card are a Tab stop, whose keys
                    // scroll them; the keyboard's ring goes round the
                    // scrolling rows.
                    activeFocusOnTab: sideways.contentWidth > sideways.width + 0.5
                    readonly property Item focusRingItem: sideways
                    Accessible.role: Accessible.StaticText
                    Accessible.name: codeModel.accessibilityLabel
                    // A copy takes the code as the source holds it, not
                    // what the rows draw in its stead.
                    Keys.onPressed: event => {
                        if (!event.matches(StandardKey.Copy))
                            return
                        codeModel.copySelection(rows.textDocument, rows.selectionStart, rows.selectionEnd)
                        event.accepted = true
                    }
                }
                StyledDocument {
                    target: rows.textDocument
                    text: codeModel.styledText
                }
            }
        }
    }

    // The border over everything, inside the card's rounded outline.
    CodeBlockFrame {
        id: outline
        anchors.fill: parent
        radius: card.tokens.cardCorner
        borderWidth: card.tokens.borderWidth
        borderColor: Theme.palette.markdownCodeBorder
        rectangles: Component {
            Rectangle {
                anchors.fill: parent
                radius: outline.radius
                color: "transparent"
                border.width: outline.borderWidth
                border.color: outline.borderColor
            }
        }
    }
}
