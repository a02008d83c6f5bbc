// The code block card's view state, headless: titles and labels, the rows it
// colours, and the copy button's feedback on the injected clock.
#include "ui/conversation/prose/code_block_model.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>

#include "ui/conversation/conversation_environment.h"
#include "ui/conversation/conversation_services.h"
#include "ui/conversation/styled_text.h"
#include "ui/conversation/tests/conversation_test_support.h"
#include "ui/theme/l10n.h"
#include "ui/theme/theme_object.h"

namespace code_block_model_test {

using namespace varn;
using namespace std::chrono_literals;
using conversation_testing::Views;

TEST(CodeBlockModel, TitlesAndTheAccessibilityLabel) {
  Views views;
  ui::CodeBlockModel model;
  model.setEnvironment(&views.environment);
  model.setCodeBlock("let x = 1", "ts");
  EXPECT_EQ(model.languageTitle(), "TypeScript");
  EXPECT_EQ(model.accessibilityLabel(), "Code block (ts)");  // the raw language, not its title
  model.setCodeBlock("x", std::nullopt);
  EXPECT_EQ(model.languageTitle(), "Code");
  EXPECT_EQ(model.accessibilityLabel(), "Code block ");
  model.setPlainTextBlock("a\r\nb\r\n");
  EXPECT_EQ(model.languageTitle(), "Plain text");
  EXPECT_EQ(model.accessibilityLabel(), "Code block (Plain text)");
  // Two rows, no final empty one; the carriage returns are only in the copy.
  EXPECT_EQ(model.styledText().value<ui::StyledText>().plain(), "a\nb");
}

TEST(CodeBlockModel, RowsAreColouredUnlessPlain) {
  Views views;
  ui::CodeBlockModel model;
  model.setEnvironment(&views.environment);
  model.setCodeBlock("return 1\n", "swift");
  const auto rows = model.styledText().value<ui::StyledText>();
  EXPECT_EQ(rows.plain(), "return 1\n ");  // a trailing line feed gives an empty row, shown as a space
  const QColor keyword = views.theme.color("codeKeyword");
  const QColor number = views.theme.color("codeNumber");
  ASSERT_GE(rows.runs.size(), 4u);
  // The rows read left to right: a mark in front that stands for nothing.
  EXPECT_EQ(rows.runs[0].text, QString(QChar(0x200E)));
  EXPECT_EQ(ui::editContentDirection(rows), Qt::LeftToRight);
  EXPECT_EQ(rows.runs[1].text, "return");
  EXPECT_EQ(rows.runs[1].format.foreground().color(), keyword);
  EXPECT_EQ(rows.runs[3].format.foreground().color(), number);

  model.setCodeBlock("return 1", "TXT");
  const auto plain = model.styledText().value<ui::StyledText>();
  ASSERT_EQ(plain.runs.size(), 2u);
  EXPECT_EQ(plain.runs[1].format.foreground().color(), views.theme.color("codePlain"));

  // The colours follow the appearance.
  views.theme.setDark(true);
  EXPECT_EQ(model.styledText().value<ui::StyledText>().runs[1].format.foreground().color(),
            views.theme.color("codePlain"));
  EXPECT_NE(views.theme.color("codePlain"), plain.runs[1].format.foreground().color());

  // Code that opens with a right-to-left letter reads left to right too.
  model.setCodeBlock("// \u05D4\u05E2\u05E8\u05D4\nreturn 1", "swift");
  EXPECT_EQ(ui::editContentDirection(model.styledText().value<ui::StyledText>()), Qt::LeftToRight);
}

TEST(CodeBlockModel, CopyWritesTheCodeAndShowsTheCheckMarkForTwoSeconds) {
  Views views;
  auto model = std::make_unique<ui::CodeBlockModel>();
  model->setEnvironment(&views.environment);
  model->setPlainTextBlock("a\r\nb\r\n");
  EXPECT_EQ(model->copyLabel(), "Copy");
  model->copy();
  EXPECT_EQ(views.pasteboard, std::vector<std::string>{"a\r\nb\r\n"});
  EXPECT_TRUE(model->copied());
  EXPECT_EQ(model->copyLabel(), "Copied");

  views.advance(1500ms);
  EXPECT_TRUE(model->copied());
  model->copy();  // restarts the two seconds
  views.advance(1500ms);
  EXPECT_TRUE(model->copied());
  views.advance(500ms);
  EXPECT_FALSE(model->copied());

  // A model that goes away while the check mark shows leaves nothing behind;
  // a new one starts with the copy glyph.
  model->copy();
  model.reset();
  views.advance(3s);
  ui::CodeBlockModel again;
  again.setEnvironment(&views.environment);
  EXPECT_FALSE(again.copied());
}

}  // namespace code_block_model_test
