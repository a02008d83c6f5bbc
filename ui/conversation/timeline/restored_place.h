#pragma once
// The reading place a return or a restart brings back, while it is held:
// from its restoration until the reader scrolls, the place (its row, edge
// and offset) stays the list's anchor. What the list measures of the
// anchor's row decides what the timeline does with it:
//
// | the anchor's row                                  | step                       |
// | ------------------------------------------------- | -------------------------- |
// | not made, or made without a size                  | shown again by its edge    |
// | made at another height than it was measured at    | shown again by its edge    |
// | made at the height it was measured at             | nothing: the place stands  |
// | gone from the rows                                | nothing                    |
//
// Shown again, the place is applied once more from the stored edge and
// offset (the context's correction): a row that first stood at its
// estimate and then took its real height keeps the text the reader saw,
// not one of its edges with the text moved.
//
// The restoration is settled once no place is held, or the anchor's row
// stands at a height of its own: measured, not at an estimate (a part of
// it not laid out yet), and not shown again since. Plain C++, no Qt; the
// timeline view model feeds it.

#include <optional>
#include <string>

namespace varn::ui::conversation {

class RestoredPlace {
 public:
  // What a frame report measured of the anchor's row.
  struct Measure {
    double height = 0;
    // Its height is an estimate, in part at least: a part not laid out
    // yet, or text still being prepared.
    bool estimated = false;
  };
  enum class Step {
    none,
    showAgain,  // bring the row to the viewport by the place's edge, the place applied again
  };

  // A place restored for `row`, held from now on; none releases it.
  void restored(std::optional<std::string> row);
  // The reader scrolled: the place is theirs from now on.
  void released();
  bool held() const { return row_.has_value(); }
  const std::optional<std::string>& row() const { return row_; }
  // The row now measured for the held place (its display owner): a place
  // kept for a row is measured again from the row the context names.
  void rowIs(const std::string& row);

  // A frame report: what it measured of the held place's row (none: not
  // made, or no size), and whether the rows hold that row at all.
  Step measured(const std::optional<Measure>& measure, bool inRows);

  bool settled() const;

 private:
  std::optional<std::string> row_;
  std::optional<double> height_;  // the height it was last measured at
  bool estimated_ = true;
  bool gone_ = false;
};

}  // namespace varn::ui::conversation
