#pragma once
// The models a timeline's delegates draw their rows through: for each row
// its `MessageRowRefModel` (the message row, or the card of a group of tool
// messages, with the row's callbacks into the list model) and, for a row
// that closes its turn, its changes card. Each is made when a delegate first
// asks for it and kept in step with its row; asked for with a holder (the
// delegate) it lives as long as a holder of it does, and goes (later, from
// the event loop) once the last is destroyed; asked for without one it stays
// for the life of the list. It also gathers whether any message row presents
// a text selection (`TimelineTextSelectionPresented`).
//
// Part of `TimelineViewModel` (timeline_view_model.h), which owns it and
// hands its delegates' requests on. Main thread only.

#include <QObject>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "support/locale_date.h"
#include "timeline/message_row_ref.h"
#include "timeline/timeline_follow.h"
#include "timeline/timeline_rows.h"
#include "ui/conversation/message/message_row_model.h"
#include "ui/conversation/timeline/timeline_view_model.h"

namespace varn::ui::conversation {

class MessageRowRefModel;
class TurnChangesCardModel;

class TimelineRowModels : public QObject {
  Q_OBJECT

 public:
  // `options` and `rows` are the timeline's and outlive this;
  // `textSelectionChanged` is told when the gathered selection flag moved.
  TimelineRowModels(const TimelineViewModel::Options& options, timeline::TimelineRows& rows,
                    std::shared_ptr<timeline::TimelineFollow> follow, std::function<void()> textSelectionChanged);
  ~TimelineRowModels() override;

  // The row's message row reference; null without an environment and tasks
  // or for a row out of range.
  MessageRowRefModel* messageRowRef(std::size_t row, QObject* holder);
  // The row's changes card; null when the row shows none or without tasks.
  TurnChangesCardModel* turnChanges(std::size_t row, QObject* holder);
  // How many message rows and changes cards are held now.
  std::size_t held() const { return messageRows_.size() + turnChanges_.size(); }
  bool textSelectionPresented() const { return textSelectionPresented_; }

  // Brings the models of a row, if made, up to the row as derived now.
  void updateMessageRow(const timeline::TimelineRow& row);
  void updateTurnChanges(const timeline::TimelineRow& row);
  // After a refresh of the rows: brings up to date the message rows of the
  // messages that changed (`all`: every one), and with `reads` those whose
  // live tail, tool disclosure or open thinking now differ. The rows in
  // `presented` were brought up to date by the same refresh and are left.
  void refreshMessageRows(bool all, bool reads, const std::set<std::string>& changed,
                          const std::set<std::string>& presented = {});

 private:
  struct Holds {
    std::optional<std::string> messageRow;
    std::optional<std::string> turnChanges;
  };
  void hold(QObject* holder, std::optional<std::string> Holds::*slot, std::unordered_map<std::string, int>& counts,
            const std::string& messageID);
  void releaseHolder(QObject* holder);
  void release(std::unordered_map<std::string, int>& counts, const std::string& messageID);
  void gatherTextSelection();
  timeline::MessageRowRef::ActionSettings actionSettings() const;
  MessageRowCallbacks messageCallbacks(const std::string& messageID);
  std::optional<ToolGroupBinding> toolGroupBinding(const diff::FileEditsAggregation::Group& group,
                                                   const std::string& messageID);
  std::shared_ptr<const timeline::TurnSection> currentSection(const std::string& messageID) const;

  const TimelineViewModel::Options& options_;
  timeline::TimelineRows& rows_;
  const std::shared_ptr<timeline::TimelineFollow> follow_;
  const std::function<void()> textSelectionChanged_;
  std::string locale_;
  support::CalendarZone calendar_;
  std::unordered_map<std::string, std::unique_ptr<MessageRowRefModel>> messageRows_;
  std::unordered_map<std::string, std::unique_ptr<TurnChangesCardModel>> turnChanges_;
  bool textSelectionPresented_ = TimelineTextSelectionPresented::defaultValue();
  // Who holds which row models: per holder, the message whose message row
  // and changes card it holds; per message, how many holders each has, or
  // -1 for a model asked for without one (kept).
  std::unordered_map<QObject*, Holds> holders_;
  std::unordered_map<std::string, int> messageRowHolds_;
  std::unordered_map<std::string, int> turnChangesHolds_;
};

}  // namespace varn::ui::conversation
