// A shown text's marks drawn on the mark tint: a label's marks, never cut by
// its elision, and nothing tinted that is not a mark.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQuickTest/quicktest.h>
#include <QVariantList>

#include <memory>

#include "ui/theme/marked_text.h"
#include "ui/theme/resource_bundle.h"
#include "ui/theme/tests/qt_test_app.h"
#include "ui/theme/theme_object.h"
#include "ui/theme/ui_qml.h"

namespace marked_text_test {

using namespace varn::ui;

struct Labels {
  QGuiApplication& app = varn::ui::testing::guiApp();
  ThemeObject theme;
  QQmlEngine engine;
  std::vector<std::unique_ptr<QObject>> made;
  Labels() { installUiModule(engine, theme, findResourceBundle()); }
  MarkedTextItem* make(const QByteArray& properties) {
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Varn.Ui 1.0\nMarkedText { font.pixelSize: 14; " + properties + " }",
                      QUrl("qrc:/marked.qml"));
    made.emplace_back(component.create());
    EXPECT_TRUE(made.back()) << component.errorString().toStdString();
    return qobject_cast<MarkedTextItem*>(made.back().get());
  }
};

// The label as it paints itself, on white.
QImage painted(MarkedTextItem& label) {
  QImage image(static_cast<int>(std::ceil(label.width())), static_cast<int>(std::ceil(label.height())),
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  QPainter painter(&image);
  label.paint(&painter);
  return image;
}

bool tinted(QRgb pixel) {
  // The tint over white: red stays high, blue drops well below it.
  return qRed(pixel) > 200 && qBlue(pixel) < qRed(pixel) - 60;
}

TEST(MarkedText, OnlyTheMarksStandOnTheTint) {
  Labels labels;
  // "⟨U+202E⟩" is one mark; the same letters in other brackets are text.
  const QString text = QStringLiteral("invoice\u27E8U+202E\u27E9fdp \u276CU+202E\u276D");
  MarkedTextItem* label = labels.make("text: '" + text.toUtf8() + "'; marks: [7, 15]");
  ASSERT_NE(label, nullptr);
  label->setSize(QSizeF(label->implicitWidth(), label->implicitHeight()));
  const std::vector<QRectF> marks = label->markRectangles();
  ASSERT_EQ(marks.size(), 1u);
  const QImage image = painted(*label);
  int inside = 0;
  int outside = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!tinted(image.pixel(x, y))) continue;
      ++(marks.front().adjusted(-1, -1, 1, 1).contains(QPointF(x + 0.5, y + 0.5)) ? inside : outside);
    }
  }
  EXPECT_GT(inside, marks.front().width() * marks.front().height() / 2);
  EXPECT_EQ(outside, 0);
  // A label whose text has no marks draws no tint.
  MarkedTextItem* plain = labels.make("text: '" + text.toUtf8() + "'");
  plain->setSize(QSizeF(plain->implicitWidth(), plain->implicitHeight()));
  EXPECT_TRUE(plain->markRectangles().empty());
}

// Elided at every width, a one-line label ends in "…" and holds a mark
// whole or not at all; the marks past the cut are gone with their text.
TEST(MarkedText, AnElisionNeverCutsAMark) {
  Labels labels;
  const QString text = QStringLiteral("Deny \u27E8U+202E\u27E9 and always allow \u27E870 spaces\u27E9 tail");
  MarkedTextItem* label = labels.make("text: '" + text.toUtf8() + "'; marks: [5, 13, 31, 42]; elide: MarkedTextItem.ElideRight");
  ASSERT_NE(label, nullptr);
  const double whole = label->implicitWidth();
  for (double width = 16; width < whole; width += 3) {
    label->setWidth(width);
    const QString drawn = label->drawnText();
    SCOPED_TRACE(drawn.toStdString());
    EXPECT_TRUE(label->truncated());
    EXPECT_TRUE(drawn.endsWith(QChar(0x2026)));
    EXPECT_LE(label->contentWidth(), width + 0.5);
    const bool first = drawn.contains(QStringLiteral("\u27E8U+202E\u27E9"));
    EXPECT_TRUE(first || !drawn.contains(QChar(0x27E8)) || drawn.startsWith(text.left(14)));
    EXPECT_EQ(drawn.count(QChar(0x27E8)), drawn.count(QChar(0x27E9)));
    EXPECT_EQ(label->markRectangles().size(), static_cast<std::size_t>(drawn.count(QChar(0x27E8))));
  }
  label->setWidth(whole + 1);
  EXPECT_EQ(label->drawnText(), text);
  EXPECT_FALSE(label->truncated());
  EXPECT_EQ(label->markRectangles().size(), 2u);
}

// A path elided at its start keeps its end, one elided in its middle its
// start and end; neither cuts a mark, and the marks kept move with their text.
TEST(MarkedText, APathElidesAtItsStartOrMiddleAroundItsMarks) {
  Labels labels;
  const QString path = QStringLiteral("/home/dev/projects/\u27E8U+202E\u27E9gpj.exe/src/main/deep/file\u27E8U+200B\u27E9.txt");
  const int first = static_cast<int>(path.indexOf(QChar(0x27E8)));
  const int second = static_cast<int>(path.lastIndexOf(QChar(0x27E8)));
  const QByteArray marks = "[" + QByteArray::number(first) + ", " + QByteArray::number(first + 8) + ", " +
                           QByteArray::number(second) + ", " + QByteArray::number(second + 8) + "]";
  for (const char* elide : {"ElideLeft", "ElideMiddle"}) {
    SCOPED_TRACE(elide);
    MarkedTextItem* label =
        labels.make("text: '" + path.toUtf8() + "'; marks: " + marks + "; elide: MarkedTextItem." + elide);
    ASSERT_NE(label, nullptr);
    const double whole = label->implicitWidth();
    for (double width = 40; width < whole; width += 7) {
      label->setWidth(width);
      const QString drawn = label->drawnText();
      SCOPED_TRACE(drawn.toStdString());
      EXPECT_TRUE(label->truncated());
      EXPECT_EQ(drawn.count(QChar(0x2026)), 1);
      EXPECT_LE(label->contentWidth(), width + 0.5);
      EXPECT_TRUE(drawn.startsWith(std::string(elide) == "ElideLeft" ? QChar(0x2026) : QChar(u'/')));
      EXPECT_TRUE(path.endsWith(drawn.mid(drawn.indexOf(QChar(0x2026)) + 1)));
      // Every mark kept whole, on the tint.
      EXPECT_EQ(drawn.count(QChar(0x27E8)), drawn.count(QChar(0x27E9)));
      EXPECT_EQ(label->markRectangles().size(), static_cast<std::size_t>(drawn.count(QChar(0x27E8))));
    }
    label->setWidth(whole + 1);
    EXPECT_EQ(label->drawnText(), path);
    EXPECT_FALSE(label->truncated());
  }
}

TEST(MarkedText, AWrappedLabelKeepsToItsLinesAndSaysItLeftTextOut) {
  Labels labels;
  QString text;
  for (int i = 0; i < 40; ++i) text += QStringLiteral("word ");
  MarkedTextItem* label =
      labels.make("text: '" + text.toUtf8() + "'; width: 120; wrapMode: MarkedTextItem.Wrap; maximumLineCount: 3; "
                  "elide: MarkedTextItem.ElideRight");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->lineCount(), 3);
  EXPECT_TRUE(label->truncated());
  EXPECT_TRUE(label->drawnText().endsWith(QChar(0x2026)));
  EXPECT_NEAR(label->implicitHeight(), label->contentHeight(), 1);
  // Its line breaks are lines.
  MarkedTextItem* lines = labels.make("text: 'one\\ntwo\\nthree'");
  EXPECT_EQ(lines->lineCount(), 3);
  EXPECT_FALSE(lines->truncated());
}

// A label given a new width lays its text out again in its own polish, not
// at once: a layout that gives it the width then sees the new height after
// its pass, not within it (a layout of wrapping labels that saw each height
// within its pass started it again, and after two, warned of a loop).
TEST(MarkedText, ANewWidthIsLaidOutInTheLabelsPolish) {
  Labels labels;
  QString text;
  for (int i = 0; i < 30; ++i) text += QStringLiteral("word ");
  QQuickWindow window;
  window.resize(400, 300);
  window.show();
  MarkedTextItem* label = labels.make("text: '" + text.toUtf8() + "'; width: 300; wrapMode: MarkedTextItem.Wrap");
  ASSERT_NE(label, nullptr);
  label->setParentItem(window.contentItem());
  const double wide = label->implicitHeight();
  label->setWidth(80);
  EXPECT_DOUBLE_EQ(label->implicitHeight(), wide) << "laid out within the pass that gave the width";
  EXPECT_TRUE(QQuickTest::qIsPolishScheduled(label));
  ASSERT_TRUE(QQuickTest::qWaitForPolish(label));
  EXPECT_GT(label->implicitHeight(), wide);
  EXPECT_GT(label->lineCount(), 2);
  label->setParentItem(nullptr);
}

TEST(MarkedText, MarksOutOfOrderOrOutOfTheTextAreLeftOut) {
  const auto ranges = [](QVariantList list, int length) { return markRanges(QVariant(list), length); };
  using R = std::vector<std::pair<int, int>>;
  EXPECT_EQ(ranges({1, 3, 5, 8}, 10), (R{{1, 3}, {5, 8}}));
  EXPECT_EQ(ranges({5, 8, 1, 3}, 10), (R{{5, 8}}));     // out of order
  EXPECT_EQ(ranges({1, 6, 5, 8}, 10), (R{{1, 6}}));     // overlapping
  EXPECT_EQ(ranges({4, 4, 6, 2, 8, 30}, 10), (R{{8, 10}}));  // empty, reversed, cut at the end
  EXPECT_EQ(ranges({12, 14}, 10), R{});
  EXPECT_EQ(ranges({1}, 10), R{});
  EXPECT_EQ(markRanges(QVariant(), 10), R{});
  EXPECT_EQ(markRanges(QVariant::fromValue(QList<int>{2, 4}), 10), (R{{2, 4}}));
}

}  // namespace marked_text_test
