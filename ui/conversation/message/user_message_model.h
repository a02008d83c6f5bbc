#pragma once
// One text part of a user's message as its bubble draws it: the part cut
// into prose and folded context segments, each prose segment plain or
// Markdown, cut to its first 40 lines until the reader asks for the whole;
// and the copy action, offered by the whole bubble when a segment's blocks
// ask for it, else outside the text lines, and not at all without text to
// copy. The segments are derived once per text: rebuilding the row with the
// same text parses nothing, and the Markdown the bubble shows is parsed once,
// for the verdict and the view. A long text is derived on a worker, and a
// long segment the reader opens is parsed whole on one; meanwhile the bubble
// draws what it drew. A long text's segments are remembered in the views'
// memory (PreparedTexts), so that a new bubble of the same message and text
// (its row made again) takes them without a parse.
//
// The segments hold the text as it is: each view folds the piles of
// stacked marks it draws (four marks and one for the rest), each fold
// standing for its marks, so that a copy of a selection takes them.
//
// A segment the reader expanded stays expanded across rebuilds for as long
// as the conversation's memory holds it (at most 512 segments; the oldest go
// first). Main thread only.

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "domain/conversation_key.h"
#include "markdown/user_text.h"
#include "ui/conversation/styled_text.h"

namespace varn::ui {
class ConversationEnvironment;
struct PreparedSections;
}

namespace varn::ui::conversation {

// The segments of one conversation screen's user messages that the reader
// expanded.
class UserMessageExpansionHistory {
 public:
  static constexpr std::size_t kCountLimit = 512;
  explicit UserMessageExpansionHistory(domain::ConversationKey conversation);

  using Key = std::tuple<std::string, std::string, std::string, std::int64_t, std::int64_t>;
  Key key(const std::string& messageID, std::int64_t part, std::int64_t segment) const;
  bool contains(const Key& key) const { return entries_.contains(key); }
  // The segments of one message part that the reader expanded.
  std::set<std::int64_t> expanded(const std::string& messageID, std::int64_t part) const;
  void insert(const Key& key);
  std::size_t size() const { return entries_.size(); }

 private:
  domain::ConversationKey conversation_;
  std::list<Key> order_;  // oldest first
  std::map<Key, std::list<Key>::iterator> entries_;
};

// A user's plain prose as its bubble draws it: the web and mail links the
// bare-URL detector finds become anchors (underlined, in the text's own
// ink); everything else keeps the bubble's font and colour; a pile of
// stacked marks is drawn as four and one mark for the rest, standing for
// the marks it folds (appendPiles), so that a copy takes them.
StyledText linkifiedUserText(std::string_view displayText);

// A segment's text as its bubble's script holds it: one small value, not a
// string, since the script engine counts every string it holds towards its
// next collection and a long text copied in as the bubble is made would set
// one off. It reads as its QString (`QVariant::toString`, `String()` in
// script).
struct UserSegmentText {
  QString text;
  bool operator==(const UserSegmentText&) const = default;
};

// The copy menu's preview of the bubble: its row layout scaled down evenly
// to fit the menu's space, never scaled above 1. A side of at most one
// point counts as one; when the two
// factors cannot be compared (a side that is no number), the width's holds.
namespace UserBubbleMenuPreview {
double scale(QSizeF bubble, QSizeF given);
}  // namespace UserBubbleMenuPreview

class UserMessageModel : public QObject {
  Q_OBJECT
  // Per segment: "kind" ("text" or "folded") and "folded" (a bool); text: "text" (shown, the
  // preview while cut; a UserSegmentText), "markdown" (shown as Markdown), "styled" (plain
  // prose with its links), "prepared" (the shown Markdown's sections, parsed
  // with its verdict), "cut" (the read-full button shows),
  // "selectable"; folded: "tag", "body", "expanded".
  Q_PROPERTY(QVariantList segments READ segments NOTIFY segmentsChanged)
  // "plain" (no copy), "wholeBubble" or "prose".
  Q_PROPERTY(QString copyForm READ copyForm NOTIFY segmentsChanged)
  // The same as the view draws it: whether the bubble has a copy menu, and
  // whether it opens anywhere on the bubble.
  Q_PROPERTY(bool copies READ copies NOTIFY segmentsChanged)
  Q_PROPERTY(bool copiesWholeBubble READ copiesWholeBubble NOTIFY segmentsChanged)
  // A folded context segment is among them.
  Q_PROPERTY(bool hasFolded READ hasFolded NOTIFY segmentsChanged)
  Q_PROPERTY(QString copyLabel READ copyLabel CONSTANT)
  Q_PROPERTY(QString readFullLabel READ readFullLabel CONSTANT)
  // The prose form's menu shows its preview of the bubble; meanwhile the
  // bubble in the row is not drawn.
  Q_PROPERTY(bool showingPreview READ showingPreview WRITE setShowingPreview NOTIFY showingPreviewChanged)
  // A long text is being derived on a worker, or a long segment the reader
  // opened is parsed whole on one; the segments are drawn as they were
  // until it lands.
  Q_PROPERTY(bool parsing READ parsing NOTIFY parsingChanged)

 public:
  // Texts from this size on are derived on a worker, as agent prose from
  // the same size is settled on one.
  static constexpr std::size_t kParseOnWorkerBytes = 64 * 1024;

  UserMessageModel(std::string messageID, std::int64_t part, ConversationEnvironment* environment,
                   std::shared_ptr<UserMessageExpansionHistory> history, QObject* parent = nullptr);

  void update(std::string content, std::optional<std::string> copyText, bool selectable);

  QVariantList segments() const;
  QString copyForm() const;
  bool copies() const { return copyForm() != QLatin1String("plain"); }
  bool copiesWholeBubble() const { return copyForm() == QLatin1String("wholeBubble"); }
  bool hasFolded() const;
  QString copyLabel() const;
  QString readFullLabel() const;
  bool showingPreview() const { return showingPreview_; }
  void setShowingPreview(bool showing);
  bool parsing() const { return pending_.has_value() || !opening_.empty(); }

  // The read-full button of segment `index`: a long segment shows whole
  // once it was parsed whole on a worker.
  Q_INVOKABLE void readFull(int index);
  Q_INVOKABLE void setFoldExpanded(int index, bool expanded);
  // Puts the copy text on the pasteboard.
  Q_INVOKABLE void copy() const;
  // A secondary click at `point` in a bubble of `size` opens the menu:
  // `excluded` holds the rectangles of its text lines and controls.
  Q_INVOKABLE bool opensMenuAt(QPointF point, QSizeF size, const QVariantList& excluded) const;
  // The scale of the menu's preview of a bubble of `bubble` in `given`.
  Q_INVOKABLE double previewScale(QSizeF bubble, QSizeF given) const { return UserBubbleMenuPreview::scale(bubble, given); }

  // How many times the text was cut into segments (for tests of caching).
  std::size_t derivations() const { return derivations_; }

 Q_SIGNALS:
  void segmentsChanged();
  void showingPreviewChanged();
  void parsingChanged();

 private:
  struct Segment {
    bool folded = false;
    std::string text;  // prose, or the folded block's raw text
    std::string tag;
    std::optional<markdown::UserText::Markdown> markdown;
    std::optional<std::string> preview;  // the 40-line cut
    mutable std::optional<std::optional<markdown::UserText::Markdown>> previewMarkdown;
    // The plain prose with its links, whole and cut, made on first showing
    // (on the worker for a long text, or when the reader opens it).
    mutable std::optional<StyledText> styled;
    mutable std::optional<StyledText> previewStyled;
    // The sections of the Markdown shown whole and cut, parsed with the
    // verdict, on the worker, or when the reader opens a long one. Shared
    // by every view of the text.
    std::shared_ptr<const PreparedSections> prepared;
    std::shared_ptr<const PreparedSections> previewPrepared;
  };
  // One text and its segments, shared with the views' memory.
  struct Derived {
    std::string content;
    std::vector<Segment> segments;
  };
  // What a segment opened by the reader shows whole, parsed on a worker.
  struct Whole {
    std::shared_ptr<const PreparedSections> prepared;
    std::optional<StyledText> styled;
  };
  // A text being derived on a worker, with what comes with it.
  struct Pending {
    std::string content;
    std::optional<std::string> copyText;
    bool selectable = false;
  };
  // The segments of `content`; on the worker (`prepare`), also what their
  // bubble shows at first: the cut's verdict, the Markdown's sections, the
  // plain prose's links.
  // `whole` names the segments the reader opened, prepared whole too.
  static std::vector<Segment> derived(std::string_view content, bool prepare, const std::set<std::int64_t>& whole);
  static Whole wholeForm(const std::string& text, bool markdown);
  void parseOnWorker(std::string content, std::optional<std::string> copyText, bool selectable);
  void land(std::uint64_t generation, std::vector<Segment> segments);
  // The shown text becomes `text`: what was opened meanwhile is not wanted.
  void show(std::shared_ptr<Derived> text);
  void openWhole(std::size_t index);
  void opened(const std::shared_ptr<Derived>& text, std::size_t index, Whole whole);
  void expand(std::size_t index);
  const std::vector<Segment>& shown() const;
  std::string memorySlot() const;
  bool collapsed(std::size_t index) const;

  std::string messageID_;
  std::int64_t part_;
  ConversationEnvironment* environment_;
  std::shared_ptr<UserMessageExpansionHistory> history_;
  std::shared_ptr<Derived> text_;  // none before the first text
  std::optional<std::string> copyText_;
  bool selectable_ = false;
  std::set<std::int64_t> expanded_;  // segments expanded in this view
  std::size_t derivations_ = 0;
  bool showingPreview_ = false;
  std::optional<Pending> pending_;
  std::uint64_t generation_ = 0;  // of the latest worker request; an older answer is dropped
  std::set<std::size_t> opening_;  // segments being parsed whole for the reader
};

}  // namespace varn::ui::conversation

Q_DECLARE_METATYPE(varn::ui::conversation::UserSegmentText)
