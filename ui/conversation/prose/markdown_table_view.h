#pragma once
// A parsed table of settled prose, as the QML type
// `ContentSizedMarkdownTable` of module "Varn.Conversation": drawn by the
// views' own grid (MarkdownTableLayout) as it is when its ideal width fits,
// else inside a horizontal scroll view ("markdown.table.scroll",
// MarkdownTableScroll.qml) with the scrolling variant's paddings. A table
// the parser refuses is drawn as cmark-gfm reads it (the model's fallback
// cells, its columns at their ideal widths), the same two ways; text that
// is no table at all shows as its source, scrolling.
//
// A long table draws the rows its model's cell limit holds and, below
// them, the rest of its source as text ("markdown.table.rest",
// MarkdownTableRest.qml), made only while there is a rest, its text
// selected as its cells' is.
//
// A table that reads right to left (its model's `rightToLeft`) has its
// first column at its right edge, its rest's lines read right to left
// from there, and its scroll view and rest open scrolled to that edge.
//
// A settle makes every table in sight at once, so a table is not a QML
// tree of bindings: it makes its model, what its cells' labels share and
// its grid itself, and its scroll view (from a component compiled once per
// engine) only while it does not fit.
//
// Its cells' labels follow `selectionEnabled`, `messageAnnotationAction`,
// `reportSelection` and `shareAllowed`, and an annotation reference in a
// cell goes to `annotationActivated`. A table a blocks row makes (`make`)
// follows its column's shared settings instead, so a reference goes where
// the column's labels send theirs. Main thread only.

#include <QJSValue>
#include <QPointer>
#include <QQuickItem>
#include <QString>

#include <memory>
#include <string_view>

#include "markdown/table_direction.h"

namespace varn::ui {

class ConversationEnvironment;
class MarkdownTableLayout;
class MarkdownTableModel;
struct ReadTable;
namespace conversation {
class ProseLabelShared;
}

class MarkdownTableView : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(bool selectionEnabled READ selectionEnabled WRITE setSelectionEnabled NOTIFY sharedSettingsChanged)
  // A function of the selected passage, or nothing.
  Q_PROPERTY(QJSValue messageAnnotationAction READ messageAnnotationAction WRITE setMessageAnnotationAction NOTIFY
                 sharedSettingsChanged)
  // A function of a key and whether a selection shows, or nothing.
  Q_PROPERTY(QJSValue reportSelection READ reportSelection WRITE setReportSelection NOTIFY sharedSettingsChanged)
  Q_PROPERTY(bool shareAllowed READ shareAllowed WRITE setShareAllowed NOTIFY sharedSettingsChanged)
  // The user bubble's table (MarkdownTableModel::userBubble).
  Q_PROPERTY(bool userBubble READ userBubble WRITE setUserBubble NOTIFY userBubbleChanged)
  // Whether the text is drawn as a table (parsed, or as cmark-gfm reads it).
  Q_PROPERTY(bool drawn READ drawn NOTIFY drawnChanged)
  // Whether it is drawn without scrolling: its grid's ideal width, which
  // does not depend on the width it is given, within the table's width.
  Q_PROPERTY(bool fits READ fits NOTIFY fitsChanged)
  // What the scroll view draws with: the table's model and what its cells'
  // labels share.
  Q_PROPERTY(QObject* model READ modelObject CONSTANT)
  Q_PROPERTY(QObject* labelShared READ labelSharedObject CONSTANT)

 public:
  explicit MarkdownTableView(QQuickItem* parent = nullptr);
  ~MarkdownTableView() override;

  // A table of `source` in `parent` at `width`, made outside QML from what
  // a settle read of it (`read`: the source is not read again, and kept
  // only where the table draws it as text, else as far as its rest needs):
  // its cells' labels follow `shared` (a ProseLabelShared; if none, settings
  // of its own); with `marksAll` every control in its cells is drawn as a
  // mark (MarkdownTableModel::marksAll); `around` the directions of the
  // paragraphs before and after it (MarkdownTableModel::setAround).
  struct Around {
    markdown::TextDirection before = markdown::TextDirection::none;
    markdown::TextDirection after = markdown::TextDirection::none;
  };
  static MarkdownTableView* make(QQmlEngine& engine, QQuickItem* parent, QObject* shared, double width,
                                 std::shared_ptr<const ReadTable> read, std::string_view source, bool userBubble,
                                 bool marksAll, Around around);

  QString source() const { return source_; }
  void setSource(const QString& source);
  bool selectionEnabled() const;
  void setSelectionEnabled(bool enabled);
  QJSValue messageAnnotationAction() const;
  void setMessageAnnotationAction(const QJSValue& action);
  QJSValue reportSelection() const;
  void setReportSelection(const QJSValue& report);
  bool shareAllowed() const;
  void setShareAllowed(bool allowed);
  bool userBubble() const { return userBubble_; }
  void setUserBubble(bool userBubble);
  bool drawn() const { return drawn_; }
  bool fits() const { return fits_; }
  QObject* modelObject() const;
  QObject* labelSharedObject() const;

 Q_SIGNALS:
  void sourceChanged();
  void sharedSettingsChanged();
  void userBubbleChanged();
  void drawnChanged();
  void fitsChanged();
  void annotationActivated(const QString& link);

 protected:
  void componentComplete() override;
  void geometryChange(const QRectF& next, const QRectF& previous) override;

 private:
  void build(QQmlEngine& engine, ConversationEnvironment* environment);
  void cellsChanged();
  void sizeGrid();
  void choose();
  void follow();
  void showRest();
  // A view that scrolls sideways (the scroll view, the rest) made to open
  // at the table's start, and kept there as it changes: right to left, its
  // right end.
  void openAtStart(QQuickItem* view);
  void scrollToStart(QQuickItem* view);
  void turned();
  conversation::ProseLabelShared& ownShared();

 private Q_SLOTS:
  void startScrolls();

 private:

  QString source_;
  std::shared_ptr<const ReadTable> read_;  // given by the maker, else read by the model
  QString readRest_;  // the rest of the table `read_` reads
  bool userBubble_ = false;
  bool marksAll_ = false;  // MarkdownTableModel::marksAll
  Around around_;
  bool drawn_ = false;
  bool fits_ = false;
  QPointer<QQmlEngine> engine_;
  QPointer<ConversationEnvironment> environment_;
  MarkdownTableModel* model_ = nullptr;
  // What the cells' labels share: the table's own, or its column's.
  QPointer<conversation::ProseLabelShared> shared_;
  bool ownsShared_ = false;
  MarkdownTableLayout* grid_ = nullptr;
  QPointer<QQuickItem> scroll_;
  QPointer<QQuickItem> rest_;
};

}  // namespace varn::ui
