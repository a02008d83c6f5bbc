// Every code block of the fixture conversation code_blocks, and plain text.
import QtQuick
import Varn.Conversation 1.0

Flickable {
    anchors.fill: parent
    contentHeight: column.height + 32
    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 20
        Repeater {
            model: viewsHost.codeBlocks("code_blocks")
            CodeBlockView {
                width: column.width
                code: modelData.code
                language: modelData.language
            }
        }
        CodeBlockView {
            width: column.width
            code: "$ make test\r\nall 412 tests passed\r\n"
            plainText: true
            language: "Plain text"
        }
    }
}
