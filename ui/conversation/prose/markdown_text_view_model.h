#pragma once
// The view state of the Markdown text of one message part. While the text
// streams (an open tail), and for as long as its freshly streamed characters
// still fade in, it is drawn the light way: plain paragraphs with light
// inline styling and fading batches. Once settled it is drawn closed: the full
// Markdown rendering after bare URLs and annotation directives became links.
// The switch waits for the last fade to end (at once with reduced motion), so
// a finished reply does not jump from plain to rich while characters still
// appear; the wait runs on the environment's clock and is dropped when a
// newer deadline or reduced motion replaces it. Folded context blocks are
// collapsed sections on both paths; a paragraph of more than 512 lines is
// never given to the full renderer. The view's items are kept by position
// (ProseSegmentsModel): an update touches what changed. A text it draws
// light already settles on a worker while the view keeps drawing what it
// drew, unless it is short; one drawn from nothing (opened settled) only
// when it is long, so that a first screen never shows blank rows where it
// would draw text. With a `memoryKey`
// (its message part's identity) what it settled is remembered in the views'
// memory (PreparedTexts), so that a new view of the same part and text (its
// row made again) draws it at once, parsing nothing. While the model is
// being built from QML, a long text's settle waits until it is built (its
// key arrived). The text comes from a `source` (its owner's shared text,
// read in C++ on each change: a streamed delta copies no whole text) or,
// for views without one, from the `content` string. Main thread only.

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/date.h"
#include "support/shared_text.h"

namespace varn::ui {

class ConversationEnvironment;
class MarkdownTextSource;
struct SettledSegment;

class MarkdownTextViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QObject* environment READ environment WRITE setEnvironment NOTIFY environmentChanged)
  // The text; written only while no `source` is given (the source's text
  // wins).
  Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
  // A MarkdownTextSource whose text the view draws and follows (null: the
  // `content` string).
  Q_PROPERTY(QObject* source READ source WRITE setSource NOTIFY sourceChanged)
  // The text holds more than white space (what a reader can read).
  Q_PROPERTY(bool readable READ readable NOTIFY contentChanged)
  Q_PROPERTY(bool isOpenTail READ isOpenTail WRITE setOpenTail NOTIFY contentChanged)
  Q_PROPERTY(bool usesReadingInset READ usesReadingInset WRITE setUsesReadingInset NOTIFY contentChanged)
  Q_PROPERTY(bool selectable READ selectable WRITE setSelectable NOTIFY contentChanged)
  Q_PROPERTY(bool allowsShare READ allowsShare WRITE setAllowsShare NOTIFY contentChanged)
  Q_PROPERTY(int annotationCount READ annotationCount WRITE setAnnotationCount NOTIFY contentChanged)
  Q_PROPERTY(bool rendersProcessText READ rendersProcessText WRITE setRendersProcessText NOTIFY contentChanged)
  // Set at the footnote's size rather than the reply's, on both paths.
  Q_PROPERTY(bool footnote READ footnote WRITE setFootnote NOTIFY contentChanged)
  // The message part it draws, where a settled long text is remembered
  // ("": nowhere).
  Q_PROPERTY(QString memoryKey READ memoryKey WRITE setMemoryKey NOTIFY memoryKeyChanged)
  Q_PROPERTY(bool closedPath READ closedPath NOTIFY segmentsChanged)
  Q_PROPERTY(QObject* segmentModel READ segmentModel CONSTANT)
  Q_PROPERTY(QVariantList segments READ segments NOTIFY segmentsChanged)
  Q_PROPERTY(bool selectionEnabled READ selectionEnabled NOTIFY segmentsChanged)
  // The text is being settled on a worker; the view draws what it drew.
  Q_PROPERTY(bool settling READ settling NOTIFY settlingChanged)
  // It settles with nothing of its text drawn (a view opened on a long
  // text; one whose text was replaced): the view stands at `standInHeight`
  // until the text lands, where its parts' column placed it, so that the
  // blank view neither moves what the reader sees nor draws the rows above
  // it into sight, each to settle in turn. A streamed text keeps its light
  // drawing instead.
  Q_PROPERTY(bool standsIn READ standsIn NOTIFY standsInChanged)

 public:
  // Texts from this size on are settled on a worker, and remembered.
  static constexpr std::size_t kSettleOnWorkerBytes = 64 * 1024;
  // A text the view draws light already (a streamed reply whose stream
  // ended) settles on a worker from this size on: the round trip costs the
  // main thread about 30 us, the work it moves about 80 us at this size
  // (short paragraphs) and more with lists, code or links.
  static constexpr std::size_t kSettleDrawnOnWorkerBytes = 2 * 1024;

  explicit MarkdownTextViewModel(QObject* parent = nullptr);
  ~MarkdownTextViewModel() override;

  QObject* environment() const;
  void setEnvironment(QObject* environment);
  QString content() const;
  void setContent(const QString& content);
  void setContentText(support::SharedText content);
  const support::SharedText& contentText() const { return content_; }
  QObject* source() const;
  void setSource(QObject* source);
  bool readable() const;
  bool isOpenTail() const { return openTail_; }
  void setOpenTail(bool openTail);
  bool usesReadingInset() const { return readingInset_; }
  void setUsesReadingInset(bool inset);
  bool selectable() const { return selectable_; }
  void setSelectable(bool selectable);
  bool allowsShare() const { return allowsShare_; }
  void setAllowsShare(bool allowsShare);
  int annotationCount() const { return annotationCount_; }
  void setAnnotationCount(int count);
  bool rendersProcessText() const { return processText_; }
  void setRendersProcessText(bool processText);
  bool footnote() const { return footnote_; }
  void setFootnote(bool footnote);
  QString memoryKey() const { return QString::fromStdString(memoryKey_); }
  void setMemoryKey(const QString& key);

  // The path taken at the last evaluation.
  bool closedPath() const { return closed_; }
  // Selection on the closed path: `selectable` and not streaming.
  bool selectionEnabled() const { return selectable_ && !openTail_; }
  // What the view stacks, 12 points apart (a ProseSegmentsModel): folded
  // blocks, light paragraph lists, settled Markdown. Rows keep their place
  // and their delegates across evaluations; only what changed is announced.
  QObject* segmentModel() const;
  // The same as maps with "kind" "folded" (tag, body), "light" (paragraphs:
  // {styled, batches, stylesInline, selectable, source}) or "closed"
  // (source, rewritten with links).
  QVariantList segments() const;
  bool settling() const;
  bool standsIn() const { return standsIn_; }
  // The height the text is expected to take at `width` (its part's
  // estimate).
  Q_INVOKABLE double standInHeight(double width) const;
  // The end of the latest running fade; none when nothing fades.
  std::optional<support::Date> fadeEnd() const { return fadeEnd_; }

  // Evaluates the view again now (the text, the path, the fades).
  Q_INVOKABLE void refresh();

  void classBegin() override { building_ = true; }
  void componentComplete() override;

 Q_SIGNALS:
  void environmentChanged();
  void contentChanged();
  void sourceChanged();
  void segmentsChanged();
  void settlingChanged();
  void standsInChanged();
  void memoryKeyChanged();

 private:
  std::string memorySlot() const;
  void reduceMotionChanged();
  void scheduleDeadline();
  void reachDeadline(std::uint64_t generation, support::Date deadline);
  void settleOnWorker(std::vector<std::string> labels);
  void landSettled(std::uint64_t generation, std::vector<SettledSegment> segments);
  void updateStandIn();

  QPointer<ConversationEnvironment> environment_;
  QPointer<MarkdownTextSource> source_;
  support::SharedText content_;
  // What the light path draws while the text streams: the text, its piles
  // of stacked marks folded (four marks and one for the rest), so that no
  // piece of a paragraph starts inside a pile.
  support::SharedText lightContent_;
  bool openTail_ = false;
  bool readingInset_ = false;
  bool selectable_ = false;
  bool allowsShare_ = true;
  int annotationCount_ = 0;
  bool processText_ = false;
  bool footnote_ = false;
  std::string memoryKey_;
  bool building_ = false;
  bool heldSettle_ = false;  // a settle waits for the model to be built
  bool closed_ = false;
  bool standsIn_ = false;
  std::optional<support::Date> fadeEnd_;
  std::optional<support::Date> scheduled_;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace varn::ui
