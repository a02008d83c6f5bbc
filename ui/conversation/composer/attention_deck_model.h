#pragma once
// The attention cards above the composer as one deck: the conversations
// that need the user (a page each, in a stable order, the one looked at kept
// while it stops qualifying, `AttentionPresentation`) and the card's room
// (`AttentionLayout`): its width, its height, whether its header and its
// page control show, the height left for its body and the lines the
// composer's input inside it may grow to. The owner tells what it measured:
// the room it offers, the card's header, the composer inside the card with
// its input's metrics, and the least the card's body keeps (one line of it,
// or what holds its request's controls whole). The keyboard of this
// platform is always at hand and covers nothing: the budgets take it as up,
// so a room too short for the card's header, the body's least, the
// composer and the page control first takes lines from the composer's
// input, then collapses the card (no header, the composer at one line, the
// body in what is left) rather than drawing it past its height; the page
// control stays, telling that there are more pages.
//
// Its pages are the screen's own conversation while its dock holds a
// request and the host's other conversations with open requests
// (`setPages`). Opening another conversation's page (`openCurrent`) leaves
// the deck for that conversation's full screen: the owner gets the page and
// the deck as it was left (`AttentionAway`), and a deck made again on the
// way back takes it (`restore`), the same card in the same place.
//
// Main-thread model.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "domain/conversation_key.h"
#include "ui/conversation/composer/attention_layout.h"
#include "ui/conversation/composer/attention_pages.h"
#include "ui/conversation/composer/attention_paging_rules.h"
#include "ui/conversation/composer/attention_presentation.h"

namespace varn::support {
class Clock;
}

namespace varn::ui::conversation {

struct ShownText;

class AttentionDeckModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(double cardWidth READ cardWidth NOTIFY changed)
  Q_PROPERTY(double cardHeight READ cardHeight NOTIFY changed)
  Q_PROPERTY(double bodyHeight READ bodyHeight NOTIFY changed)
  Q_PROPERTY(bool showsHeader READ showsHeader NOTIFY changed)
  Q_PROPERTY(bool showsPagination READ showsPagination NOTIFY changed)
  // Even without the header the body cannot hold its least.
  Q_PROPERTY(bool inputOnly READ inputOnly NOTIFY changed)
  // The dock's room as the screen's owner lays it out (`measuredDock`):
  // the height it offers the card, whether the model capsule shows beside
  // it, the card's margin from the window's foot, the body in its compact
  // form, the composer at the card's foot (none while it steps out of the
  // way and has no focus), and whether the composer is to rest (its
  // one-line pill, or out of the way) rather than hold the focus.
  Q_PROPERTY(double availableHeight READ availableHeight NOTIFY changed)
  Q_PROPERTY(bool showsCapsule READ showsCapsule NOTIFY changed)
  Q_PROPERTY(double dockMargin READ dockMargin NOTIFY changed)
  Q_PROPERTY(bool compact READ compact NOTIFY changed)
  Q_PROPERTY(bool composerShown READ composerShown NOTIFY changed)
  Q_PROPERTY(bool composerRests READ composerRests NOTIFY changed)
  Q_PROPERTY(int maximumLines READ maximumLines NOTIFY changed)
  Q_PROPERTY(double paginationWidth READ paginationWidth NOTIFY changed)
  // The page control's pages, at most five around the current one:
  // {hostID, agentID, current}.
  Q_PROPERTY(QVariantList pages READ pages NOTIFY changed)
  // The page shown, {hostID, agentID}; empty while none is.
  Q_PROPERTY(QVariantMap current READ current NOTIFY changed)
  Q_PROPERTY(bool hasPrevious READ hasPrevious NOTIFY changed)
  Q_PROPERTY(bool hasNext READ hasNext NOTIFY changed)
  // Some conversation needs the user and a page is shown: the card stands.
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  // The page shown as its card draws it: {hostID, agentID, own, title,
  // request, requestCount}; empty while none is. `own`: the screen's
  // conversation, whose dock the card holds.
  Q_PROPERTY(QVariantMap currentPage READ currentPage NOTIFY changed)
  // How far the page is drawn off its place by the drag under way; 0 when
  // none is, and always with reduced motion.
  Q_PROPERTY(double dragOffset READ dragOffset NOTIFY dragChanged)
  Q_PROPERTY(bool dragging READ dragging NOTIFY dragChanged)
  Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY dragChanged)
  // Its pages laid out right to left: the drags, scrolls and slides
  // mirrored (AttentionPaging).
  Q_PROPERTY(bool rightToLeft READ rightToLeft WRITE setRightToLeft NOTIFY dragChanged)

 public:
  static constexpr long long kMaximumPages = 5;

  explicit AttentionDeckModel(QObject* parent = nullptr);

  // The screen's conversation, whose page the dock fills; and where the
  // deck opens another conversation's full screen (none: it opens none).
  void setOwnKey(domain::ConversationKey key);
  std::function<void(domain::ConversationKey key, AttentionAway away)> onOpenFull;
  // The pages: the own conversation first while `ownDocked`, then `others`
  // (the store's, `attentionPages`), each drawn from its entry.
  void setPages(bool ownDocked, std::vector<AttentionPage> others);
  // Back from a full screen: the deck as it was left, its page shown.
  void restore(const AttentionAway& away);

  // The conversations that need attention now, in the owner's order.
  void setQualified(const std::vector<domain::ConversationKey>& keys);
  const AttentionPresentation& presentation() const { return presentation_; }
  const AttentionLayout::InputBudget& budget() const { return budget_; }

  double cardWidth() const { return cardWidth_; }
  double cardHeight() const { return budget_.layout.cardHeight; }
  double bodyHeight() const { return budget_.layout.bodyHeight; }
  bool showsHeader() const { return budget_.layout.showsHeader && plan_.showsHeader; }
  bool showsPagination() const { return budget_.layout.showsPagination; }
  bool inputOnly() const { return budget_.layout.inputOnly; }
  int maximumLines() const { return static_cast<int>(budget_.maximumLines); }
  double availableHeight() const { return availableHeight_; }
  const AttentionLayout::DockPlan& plan() const { return plan_; }
  // The plan is made from the dock's pieces with its body's rest among
  // them (`measuredDock`); until then it is the default one.
  bool planned() const { return dock_.measured && dock_.rest > 0; }
  bool showsCapsule() const { return plan_.showsCapsule; }
  double dockMargin() const { return plan_.keepsMargin ? dock_.margin : 0; }
  bool compact() const { return plan_.compact; }
  // A composer the user focused stands in the card whatever the plan.
  bool composerShown() const {
    return plan_.composer != AttentionLayout::DockComposer::away || dock_.composerFocused;
  }
  bool composerRests() const { return plan_.composer != AttentionLayout::DockComposer::card; }
  double paginationWidth() const;
  QVariantList pages() const;
  QVariantMap current() const;
  bool hasPrevious() const { return presentation_.neighbor(false).has_value(); }
  bool hasNext() const { return presentation_.neighbor(true).has_value(); }
  bool shown() const { return presentation_.currentKey.has_value() && !presentation_.qualified.empty(); }
  QVariantMap currentPage() const;
  double dragOffset() const { return dragOffset_; }
  bool dragging() const { return dragging_; }
  bool reduceMotion() const { return reduceMotion_; }
  void setReduceMotion(bool reduceMotion);
  bool rightToLeft() const { return rightToLeft_; }
  void setRightToLeft(bool rightToLeft);

  // The same as `setQualified`, from QML: a list of {hostID, agentID}.
  Q_INVOKABLE void setQualifiedKeys(const QVariantList& keys);
  // What the owner measured, in points; `bodyLine` the least the body keeps.
  Q_INVOKABLE void measured(double availableWidth, double availableHeight, double header, double composer,
                            double bodyLine);
  // The same from the conversation's dock, which lets the deck decide the
  // room it offers the card and what yields for it (`AttentionLayout::
  // dockPlan`), in points: `width`, `screenHeight`, `room` (under the
  // bar), `capsule` (the capsule's row), `margin`, `header`, `composer`
  // (the composer as it stands now) and `composerFocused`, the body's
  // `natural` and `whole` heights (at most as its options need; every
  // control whole without scrolling it), its `rest` and `compactRest` (what
  // it must show at rest, in either form), `bodyLine` (one line of it),
  // `records` (the records' least over the card, 0 without records),
  // `above` (the room kept over the card for what stands there:
  // ScreenRoomRules::roomAboveDock), `composerMoving` (its own
  // motion runs: the plan of what yields stands meanwhile) and
  // `postureSettling` (its posture turns without motion: what yields only
  // for what stands above yields no further meanwhile).
  Q_INVOKABLE void measuredDock(const QVariantMap& pieces);
  // The composer's `inputMetrics` as it publishes them.
  Q_INVOKABLE void setInputMetrics(const QVariantMap& metrics);
  // The drawing offset that keeps the card's content steady while its
  // height moves from `renderedHeight` to `layoutHeight`.
  Q_INVOKABLE double heightCompensationOffset(double layoutHeight, double renderedHeight) const {
    return AttentionLayout::heightCompensationOffset(layoutHeight, renderedHeight);
  }
  // A page of the control; the neighbours. Whether the page changed.
  Q_INVOKABLE bool select(const QString& hostID, const QString& agentID);
  Q_INVOKABLE bool showNext() { return page(true); }
  Q_INVOKABLE bool showPrevious() { return page(false); }
  // The neighbouring page after (`forward`) or before the shown one; none
  // beyond an end. Whether the page changed.
  Q_INVOKABLE bool page(bool forward);
  // A sideways drag on the card, in points from where it was pressed; let
  // go moving at `velocityX` points per second (rightward positive).
  // Whether it turned the page.
  Q_INVOKABLE void dragMoved(double dx, double dy);
  Q_INVOKABLE bool dragEnded(double dx, double dy, double velocityX);
  Q_INVOKABLE void dragCancelled();
  // A wheel event over the card, as the platform gives it: its pixel and its
  // angle deltas (the pixels where there are some) and its Qt::ScrollPhase.
  // Whether it turned the page; none without a clock.
  Q_INVOKABLE bool wheeled(double pixelX, double pixelY, double angleX, double angleY, int phase);
  void setClock(const support::Clock* clock) { clock_ = clock; }
  // A key pressed while the deck has the focus (a Qt::Key), its pages laid
  // out right to left when `rightToLeft`: whether it turned the page.
  Q_INVOKABLE bool keyPressed(int key, bool rightToLeft = false);
  // The user opened the shown conversation's full screen, and came back: the
  // same card in the same place.
  Q_INVOKABLE void leaveForFull();
  Q_INVOKABLE void restoreFromFull();
  // The shown page is another conversation's: the deck leaves for its full
  // screen through the owner. Whether it did.
  Q_INVOKABLE bool openCurrent();

 Q_SIGNALS:
  void changed();
  void dragChanged();
  // The page slides to its place from `from` points off it (never 0; not
  // with reduced motion): in from the side after a turn, back from where a
  // drag that turned nothing was let go.
  void slid(double from);

 private:
  void relayout();
  // Stores what was measured; whether any of it changed.
  bool take(double width, double header, double composer, double bodyLine);
  bool turn(bool forward, double releasedAt);
  void setDrag(bool dragging, double offset);
  ShownText titleOf(const domain::ConversationKey& key) const;

  domain::ConversationKey own_;
  std::unordered_map<domain::ConversationKey, AttentionPage> entries_;
  AttentionPresentation presentation_;
  std::optional<AttentionPresentation::Bookmark> bookmark_;
  double availableWidth_ = 0;
  double availableHeight_ = 0;
  double header_ = 0;
  double composer_ = 0;
  double bodyLine_ = 0;
  // The dock's pieces while the conversation's dock measures (`measuredDock`).
  struct Dock {
    bool measured = false;
    double screenHeight = 0;
    double room = 0;
    double capsule = 0;
    double margin = 0;
    bool composerFocused = false;
    double natural = 0;
    double whole = 0;
    double rest = 0;
    double compactRest = 0;
    double records = 0;
    double above = 0;
    bool composerMoving = false;
    bool postureSettling = false;
    friend bool operator==(const Dock&, const Dock&) = default;
  };
  Dock dock_;
  AttentionLayout::DockPlan plan_;
  bool planned_ = false;  // plan_ made from the dock's pieces
  AttentionInputMetrics input_;
  double cardWidth_ = 0;
  AttentionLayout::InputBudget budget_;
  bool dragging_ = false;
  double dragOffset_ = 0;
  bool reduceMotion_ = false;
  bool rightToLeft_ = false;
  const support::Clock* clock_ = nullptr;
  AttentionPaging::AttentionWheelGesture wheel_;
};

}  // namespace varn::ui::conversation
