// The screens of the prose area: the code block view, the table views and
// the Markdown text view over the fixture conversations.
#include "ui/testing/views_screen_registry.h"

namespace varn::ui::testing {

namespace {

// A column of message rows: each text node of the conversation drawn by the
// Markdown text view (settled), a user's text as plain text.
QByteArray messageColumn(const char* conversation) {
  return QByteArray(R"(
Flickable {
    anchors.fill: parent
    contentHeight: column.height + 32
    Column {
        id: column
        x: 16
        y: 16
        width: parent.width - 32
        spacing: 24
        Repeater {
            model: viewsHost.textNodes(")") +
         conversation + R"(")
            Loader {
                width: column.width
                sourceComponent: modelData.role === "user" ? userRow : agentRow
                Component {
                    id: userRow
                    Text {
                        objectName: "message.user"
                        text: modelData.text
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        horizontalAlignment: Text.AlignRight
                        color: Theme.secondaryText
                        font: Theme.fonts.body
                    }
                }
                Component {
                    id: agentRow
                    MarkdownTextView {
                        content: modelData.text
                        isOpenTail: false
                        selectable: true
                        rendersProcessText: modelData.thinking
                    }
                }
            }
        }
    }
}
)";
}

}  // namespace

void registerProseScreens(ViewsScreenRegistry& registry) {
  registry.add(ViewsScreen{"prose", "the Markdown text view over the fixture conversation prose", 800, 1600,
                           [](ViewsHost&) { return messageColumn("prose"); }});
  registry.add(ViewsScreen{"table", "the table views over the fixture conversation tables", 800, 900,
                           [](ViewsHost&) { return messageColumn("tables"); }});
  registry.add(ViewsScreen{
      "code", "the code block view: every code block of the fixture conversation code_blocks, and plain text", 720, 900,
      [](ViewsHost&) -> QByteArray {
        return R"(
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
)";
      }});
}

}  // namespace varn::ui::testing
