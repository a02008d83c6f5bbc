#pragma once
// What the presentation context keeps of the reader's place, as the
// timeline's rows change under it:
//
// | when                                  | what                                                         |
// | ------------------------------------- | ------------------------------------------------------------ |
// | the rows are derived again            | the context takes their display owners (the anchor kept)     |
// | a frame report                        | the merges and owners first, then the frames measured        |
// | rows went in above or between others  | the anchor's row brought back by its edge (`keep`)           |
// | the context restores a place          | the place held (`RestoredPlace`) until the reader scrolls    |
// | a held place's row measures otherwise | the row brought back by the place's edge, once per turn      |
//
// Brought back by its edge: a bottom-edged anchor's row to the viewport's
// bottom (its end), any other's to the top; the frames measured there give
// the context its correction to the old place.
//
// Plain C++, main thread only; the timeline's view model feeds it and
// draws its scrolls.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "timeline/timeline_geometry.h"
#include "ui/conversation/timeline/restored_place.h"

namespace varn::timeline {
class ConversationPresentationContext;
class TimelineListModel;
class TimelineRows;
}  // namespace varn::timeline

namespace varn::ui::conversation {

class TimelineReadingAnchor {
 public:
  struct Options {
    const timeline::TimelineListModel* model = nullptr;  // required; outlives this
    const timeline::TimelineRows* rows = nullptr;        // required; outlives this
    // None: no place is kept, nothing is scrolled.
    std::shared_ptr<timeline::ConversationPresentationContext> context;
    // Bring a row's top to the viewport's top, or its end to the bottom.
    std::function<void(const std::string& row)> scrollToTop;
    std::function<void(const std::string& row)> scrollToEnd;
    // The held place or its settling changed.
    std::function<void()> changed;
    // Runs a call once the current one has returned (the event loop).
    std::function<void(std::function<void()>)> later;
  };

  explicit TimelineReadingAnchor(Options options);

  // The rows were derived again.
  void rowsDerived();
  // Rows went in where the reader looks: the anchor's row brought back.
  void keep();
  // The context's restore changed: the place it names held, or none.
  void restoreChanged();
  // A frame report's rows (their frames, and their readable prose's when
  // the report measured it), the viewport, and the rows that stand at an
  // estimate in part.
  void framesMeasured(const std::map<std::string, timeline::Rect>& measured,
                      std::optional<std::map<std::string, std::vector<timeline::Rect>>> readable,
                      const timeline::Rect& viewport, const std::set<std::string>& estimated);
  // The reader scrolled: a held place is theirs from now on.
  void readerScrolled();

  // No place held, or the held one's row stands at a height of its own.
  bool settled() const { return restored_.settled(); }
  // The held place's row.
  const std::optional<std::string>& restoredRow() const { return restored_.row(); }

 private:
  void showRow(const std::string& row);
  void showAgainLater(const std::string& row);
  void followRestored(const std::map<std::string, timeline::Rect>& measured, const std::set<std::string>& estimated);

  Options options_;
  RestoredPlace restored_;  // a restored place the reader has not scrolled from
  bool showAgainQueued_ = false;
  std::uint64_t ownersRevision_ = 0;  // of the display owners last handed to the context
};

}  // namespace varn::ui::conversation
