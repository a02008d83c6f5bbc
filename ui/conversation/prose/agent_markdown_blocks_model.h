#pragma once
// The rows of settled agent prose as the prose view stacks them: the text cut
// into sections after headings (each section's first row carries its gap),
// each section's blocks in document order with the theme's margins collapsed
// between neighbours, list and quote nesting as an indent with a bullet or
// number on an item's first block, and each paragraph's and heading's label
// (painted or ordinary), painted when a view first asks for it, with the
// point size and weight its selection measures with. A long paragraph comes
// as pieces (MessageText::pieces), each a row of its own that a view makes
// only near its viewport (LazyColumn); every row says the height it is
// expected to take. Recomputed when the text, the process flag, the
// appearance or the text size change; while the model is being built from
// QML, once it is built. A text's sections may come parsed already
// (`prepared`: by the prose view as it links the settled text, on a worker
// for a long one): every model that draws that text takes them instead of
// parsing it again, and its rows read the blocks where they lie; sections
// prepared with a look (agentProseRowsLook) come with their rows made, on
// the worker, which a model of that look takes as they are (each model
// paints its own labels). A text it parsed itself is parsed once for all
// its rebuilds. Main thread only.

#include <QAbstractListModel>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "markdown/table_direction.h"
#include "ui/conversation/row_estimates.h"

namespace varn::markdown {
class CmarkTree;
}

namespace varn::ui {

class ConversationEnvironment;
struct ReadTable;

// A text's sections parsed ahead, on any thread, for the models that draw
// that text in the same form (agent prose, or the user bubble's one
// section); unchanged once made, so that they are shared.
struct PreparedSections;
using PreparedSectionsPointer = std::shared_ptr<const PreparedSections>;
PreparedSectionsPointer prepareSections(std::string source, bool userBubble = false);
// Agent prose's sections of `source` from its parse, made already (taken
// apart as its blocks are read).
PreparedSectionsPointer prepareSections(std::string source, std::unique_ptr<markdown::CmarkTree> tree);
// The user bubble's one section of `source` from its parse, made already.
PreparedSectionsPointer prepareBubbleSections(std::string source, const markdown::CmarkTree& tree);
// How agent prose's rows look in an environment (its text size, its ink,
// the process theme or not, the reply's size or the footnote's), taken on
// the GUI thread: sections prepared with it come with their rows made,
// which a model of that look takes as they are.
struct BlockRowsLook;
std::shared_ptr<const BlockRowsLook> agentProseRowsLook(const ConversationEnvironment& environment, bool processText,
                                                        bool footnote = false);
// Agent prose's sections of `source` from its parse, with their rows made
// for `rowsFor` (any thread).
PreparedSectionsPointer prepareSections(std::string source, std::unique_ptr<markdown::CmarkTree> tree,
                                        const BlockRowsLook& rowsFor);
// The text they were parsed from.
const std::string& preparedSource(const PreparedSectionsPointer& prepared);

class AgentMarkdownBlocksModel : public QAbstractListModel, public RowEstimates, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QObject* environment READ environment WRITE setEnvironment NOTIFY environmentChanged)
  Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(bool processText READ processText WRITE setProcessText NOTIFY processTextChanged)
  // The user bubble's compact theme: one section, its own margins, line
  // gap and ink, code without a final line break.
  Q_PROPERTY(bool userBubble READ userBubble WRITE setUserBubble NOTIFY userBubbleChanged)
  // Set at the footnote's size rather than the reply's (its headings,
  // markers and gaps scaled with it).
  Q_PROPERTY(bool footnote READ footnote WRITE setFootnote NOTIFY footnoteChanged)
  // Text a user approves (a plan): every invisible format character drawn as
  // a mark that stands for it, as code's always are.
  Q_PROPERTY(bool marksAll READ marksAll WRITE setMarksAll NOTIFY marksAllChanged)
  Q_PROPERTY(int sectionCount READ sectionCount NOTIFY rowsChanged)
  // A PreparedSectionsPointer, or nothing. Taken when they are of `source`,
  // or when no source is given: then the text they were parsed from is
  // drawn, so that a view hands no copy of a long text through QML.
  Q_PROPERTY(QVariant prepared READ prepared WRITE setPrepared NOTIFY preparedChanged)

 public:
  enum Role {
    kindRole = Qt::UserRole + 1,  // "paragraph", "heading", "code", "table", "rule", "omitted"
    labelRole,                    // StyledText of a paragraph or heading
    codeRole,
    languageRole,                 // a string, or undefined
    tableRole,                    // a table's Markdown source
    indentRole,                   // points
    bulletRole,                   // "" or the item's marker
    bulletSizeRole,               // points
    bulletWidthRole,              // the marker column, points
    quoteDepthRole,
    insideMarkdownQuoteRole,      // the block lies inside a block quote
    spacingRole,                  // points above the row
    sectionRole,                  // the section's index
    levelRole,                    // a heading's level
    plainRole,                    // the row's text, for selection and reading
    // The point size the block gives its selection (its nominal size scaled
    // as the body is), or undefined for a block without one; and whether
    // the selection measures semibold text.
    selectionPointSizeRole,
    selectionSemiboldRole,
    // The row's kind as the delegate draws it, so that it compares no
    // names: which view it makes (none for a rule-less omitted block), and
    // whether its marker is a number rather than a glyph.
    drawsLabelRole,               // a paragraph or heading: a prose label
    drawsCodeRole,
    drawsTableRole,
    drawsRuleRole,
    omittedRole,                  // drawn as nothing, with no height
    bulletNumberedRole,
  };

  // What a paragraph's or heading's label is painted from.
  struct Label;
  // A drawn block as the sections keep it.
  struct Block;

  // What a row draws; its name is the kind role's.
  enum class Kind : std::uint8_t { paragraph, heading, code, table, rule, omitted };
  static const char* kindName(Kind kind);

  // A row reads its block's texts (code, a table's source, the plain
  // text) where the sections the model draws keep them, when asked: a row
  // that no view makes holds no copy of them.
  struct Row {
    Kind kind = Kind::paragraph;
    // How its label is painted, and which stretch of the block's text it
    // draws ([from, to) bytes; all of it for a block drawn whole).
    std::shared_ptr<const Label> paint;
    const Block* block = nullptr;
    std::size_t from = 0;
    std::size_t to = std::string::npos;
    double pointSize = 0;    // the label's body size, for its estimate
    double lineSpacing = 0;
    double indent = 0;
    std::string bullet;
    bool bulletNumbered = false;  // "3." rather than a glyph's name
    // A task-list item's first row: whether it is done (its marker the
    // glyph `bullet` names, at the body's size).
    std::optional<bool> taskChecked;
    bool userBubble = false;      // its code drawn without a final line break
    bool insideMarkdownQuote = false;
    bool selectionSemibold = false;
    int quoteDepth = 0;
    int section = 0;
    int level = 0;
    double bulletSize = 0;
    double bulletWidth = 0;
    double spacing = 0;
    std::optional<double> selectionPointSize;

    bool drawsLabel() const { return kind == Kind::paragraph || kind == Kind::heading; }
    std::string code() const;
    std::optional<std::string> language() const;
    std::string table() const;   // a table's Markdown source
    std::string_view tableSource() const;  // the same where its sections keep it
    // The table's source as read where its sections were prepared (on a
    // settle's worker for a long text): its view reads it no more.
    std::shared_ptr<const ReadTable> readTable() const;
    std::string plain() const;   // the row's text, for selection and reading
  };

  explicit AgentMarkdownBlocksModel(QObject* parent = nullptr);
  ~AgentMarkdownBlocksModel() override;

  QObject* environment() const;
  void setEnvironment(QObject* environment);
  QString source() const;
  void setSource(const QString& source);
  bool processText() const { return processText_; }
  void setProcessText(bool processText);
  bool userBubble() const { return userBubble_; }
  void setUserBubble(bool userBubble);
  bool footnote() const { return footnote_; }
  void setFootnote(bool footnote);
  bool marksAll() const { return marksAll_; }
  void setMarksAll(bool marksAll);
  QVariant prepared() const;
  void setPrepared(const QVariant& prepared);
  int sectionCount() const { return sections_; }
  const std::vector<Row>& rows() const { return *rows_; }
  // How many times it parsed a text itself, for want of sections given for
  // it (for tests of sharing); an empty text counts none.
  std::size_t parses() const { return parses_; }
  // Row `row`'s label (StyledText), painted now if it was not yet.
  QVariant label(std::size_t row) const;
  // Whether row `row` stands at the right, its indent, marker and quote
  // bars there: a label that reads right to left (its paragraph's
  // direction), or a block no label draws inside a list or quote whose
  // label before it does.
  bool rightToLeft(std::size_t row) const;
  // The directions of the nearest rows before and after row `row` that
  // draw a label (their paragraphs' directions), each looked for a few rows
  // away (the one after only where none stands before); none where none
  // lies that near. A table whose cells have no letter of a strong
  // direction reads as they do (table_direction.h).
  std::pair<markdown::TextDirection, markdown::TextDirection> around(std::size_t row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  double estimatedHeight(int row, double width) const override;

  void classBegin() override { building_ = true; }
  void componentComplete() override;

 Q_SIGNALS:
  void environmentChanged();
  void sourceChanged();
  void processTextChanged();
  void userBubbleChanged();
  void footnoteChanged();
  void marksAllChanged();
  void rowsChanged();
  void preparedChanged();

 private:
  void rebuild();
  double estimatedLabelHeight(const Row& row, double width) const;

  QPointer<ConversationEnvironment> environment_;
  std::string source_;
  bool processText_ = false;
  bool userBubble_ = false;
  bool footnote_ = false;
  bool marksAll_ = false;
  bool building_ = false;
  PreparedSectionsPointer prepared_;
  PreparedSectionsPointer parsed_;  // its own parse, when the given ones are not of its text
  PreparedSectionsPointer drawn_;   // the sections its rows read
  std::size_t parses_ = 0;
  int sections_ = 0;
  std::vector<Row> made_;                   // the rows it made itself
  const std::vector<Row>* rows_ = &made_;  // those, or the ones made with its sections
  mutable std::vector<QVariant> labels_;   // each row's label once painted
  // Where a styled row's fonts change, reused by every estimate.
  mutable std::vector<FontStretch> stretches_;
};

}  // namespace varn::ui

Q_DECLARE_METATYPE(varn::ui::PreparedSectionsPointer)
