// The screens of the prose area: the code block view, the table views and
// the Markdown text view over the fixture conversations.
#include "ui/testing/views_screen_registry.h"

namespace varn::ui::testing {

void registerProseScreens(ViewsScreenRegistry& registry) {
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
