#pragma once
// The list's key rules (timeline_keys.h) as the QML singleton
// `TimelineKeys` of module "Varn.Conversation": the list hands it what it
// measures as a key comes and applies the answer. Main thread only.

#include <QObject>
#include <QVariantMap>

namespace varn::ui::conversation {

class TimelineViewModel;

// Whether older rows are on their way above the list's first row: a page
// loads, or goes in a piece at a time.
bool olderRowsComing(const TimelineViewModel& timeline);

class TimelineKeysObject : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // Where a key moves the list, from what the list measures: its
  // `contentY`, `originY`, `contentHeight`, `topMargin`, `bottomMargin`
  // and `height`, what covers its foot for a focused row (`revealBottom`),
  // its rows' tops (`rowTops`) and a line of the body text
  // (`lineHeight`); `inList` as timeline_keys.h has it, `browsing` the
  // timeline's. Answers Booleans: `taken` (the list's key), `toTop`,
  // `toTail`, `jump` (the latest while the reader browses: the timeline's
  // `jumpToLatest`), `far` (to the top or the tail, the focus leaving a
  // row it was in), and else the offset `contentY`.
  Q_INVOKABLE QVariantMap scroll(int key, int modifiers, bool inList, bool browsing,
                                 const QVariantMap& measured) const;
  // `olderRowsComing` for `timeline` (a `TimelineViewModel`); false for
  // anything else.
  Q_INVOKABLE bool olderRowsComing(QObject* timeline) const;
};

}  // namespace varn::ui::conversation
