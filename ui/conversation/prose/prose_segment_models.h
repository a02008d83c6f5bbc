#pragma once
// The list models the Markdown text view stacks, kept by position across
// updates so that an unchanged paragraph or segment keeps its delegate: a
// streamed delta changes the one paragraph that grew (one `dataChanged` with
// the roles that moved), new paragraphs come in one insert at the end, and
// nothing else is touched. A long paragraph comes as pieces, each a row that
// continues the one before it without a paragraph's gap; the view makes the
// rows near its viewport only (LazyColumn), placing the others by the
// heights their texts are expected to take. Main thread only.

#include <QAbstractListModel>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/context_fold.h"
#include "renderer/streaming_text_fade.h"
#include "ui/conversation/row_estimates.h"

class QQuickItem;

namespace varn::ui {

// The paragraphs (and pieces of paragraphs) of one light segment.
class ProseParagraphsModel : public QAbstractListModel, public RowEstimates {
  Q_OBJECT
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

 public:
  // Points between two paragraphs.
  static constexpr double kParagraphGap = 28;

  enum Role {
    styledRole = Qt::UserRole + 1,  // StyledText
    batchesRole,                    // {lower, upper, arrival} maps of the fading batches
    sourceRole,                     // the raw paragraph or piece
    stylesInlineRole,
    selectableRole,
    continuesRole,                  // a piece after the first of its paragraph
  };

  struct Paragraph {
    std::string source;
    bool stylesInline = false;
    bool selectable = false;
    bool continues = false;
    std::vector<renderer::StreamingTextFade::Batch> batches;
    QVariant styled;  // StyledText
  };

  using QAbstractListModel::QAbstractListModel;

  // The body font and line spacing the rows are drawn in, for estimates.
  void setTextFont(const QFont& font, double lineSpacing);

  std::size_t size() const { return rows_.size(); }
  const Paragraph& at(std::size_t index) const { return rows_[index]; }

  // Makes paragraph `index` (at most `size()`: the next one appends) what
  // `next` says, announcing only the roles that changed. `sourceSame`: the
  // caller knows the source did not change, so it is not compared.
  void set(std::size_t index, Paragraph next, bool sourceSame);
  // Drops the paragraphs from `count` on.
  void truncate(std::size_t count);
  // Appends the paragraphs set past the end since the last call in one insert.
  void commit();

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  double estimatedHeight(int row, double width) const override;
  double gapAbove(int row) const override;

 Q_SIGNALS:
  void countChanged();

 private:
  std::vector<Paragraph> rows_;
  std::vector<Paragraph> appended_;
  QFont font_;
  double lineSpacing_ = 0;
};

// The segments of the text: folded context blocks, light paragraph lists and
// settled Markdown, 12 points apart. A segment keeps its row while it stays
// of the same kind at the same place.
class ProseSegmentsModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

 public:
  // Capitalised: QML reads them as ProseSegmentsModel.Light.
  enum class Kind { Folded, Light, Closed };
  Q_ENUM(Kind)
  enum Role {
    kindRole = Qt::UserRole + 1,  // Kind
    tagRole,                      // a folded block's tag
    bodyRole,                     // a folded block's body
    sourceRole,                   // settled Markdown, links written in
    paragraphsRole,               // a light segment's ProseParagraphsModel
    preparedRole,                 // the settled Markdown's sections parsed ahead, or nothing
  };

  struct Segment {
    Kind kind = Kind::Light;
    std::string tag;
    std::string body;
    std::string source;  // none of its own when the sections hold it
    QVariant prepared;   // a PreparedSectionsPointer (AgentMarkdownBlocksModel)
  };
  // A segment's source: its sections' when it has them (a long reply's
  // text is kept there once), else its own.
  static std::string_view sourceOf(const Segment& segment);

  explicit ProseSegmentsModel(QObject* parent = nullptr);
  ~ProseSegmentsModel() override;

  std::size_t size() const { return rows_.size(); }
  const Segment& at(std::size_t index) const { return rows_[index].segment; }
  // The paragraphs of light segment `index`.
  ProseParagraphsModel* paragraphs(std::size_t index) const { return rows_[index].paragraphs.get(); }

  // Makes segment `index` (at most `size()`) `next`: a segment of another
  // kind replaces the row, one of the same kind announces what changed. A
  // light segment keeps its paragraph model.
  void set(std::size_t index, Segment next);
  void truncate(std::size_t count);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // A delegate its view let go of (a row replaced or removed), freed once
  // the window has drawn the frame that shows what replaced it, with the
  // paragraph models of the rows that went: freeing a light segment's
  // paragraphs costs as much as a good part of that frame, and nothing of
  // it shows. Outside a window that draws, it goes as its view lets it go.
  Q_INVOKABLE void freeAfterFrame(QQuickItem* delegate);

 Q_SIGNALS:
  void countChanged();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Row {
    Segment segment;
    std::unique_ptr<ProseParagraphsModel> paragraphs;
  };
  Row makeRow(Segment segment);
  void leave(Row& row);
  void freeLeft();
  std::vector<Row> rows_;
  // What went, until the frame after it is drawn.
  std::vector<std::unique_ptr<ProseParagraphsModel>> left_;
  std::vector<QPointer<QQuickItem>> parked_;
  QMetaObject::Connection drawn_;
};

}  // namespace varn::ui
