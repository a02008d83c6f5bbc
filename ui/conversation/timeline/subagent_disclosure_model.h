#pragma once
// The views of a turn's subagents and a conversation's count of them.
//
// `SubagentDisclosureModel` draws one section's `timeline::SubagentTurnBlock`:
// a summary line per row (created, then completed) whose title counts its
// subagents and whose chevron points down while its list of name sentences
// is open; each sentence split so that only the name takes the colour of
// how the subagent ended. The two open flags belong to the owner (the
// timeline keeps one pair per section); a toggle writes the owner's flag and
// reads it back, the open list follows the flag, not the block's copy of it.
//
// `SubagentDisclosures` keeps the disclosure of each timeline row that shows
// one, over the rows' own expansion maps.
//
// `SubagentCountChipModel` is the capsule with a conversation's number of
// subagents, whose tap is its owner's.
//
// Main thread only.

#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "timeline/subagent_projection.h"

namespace varn::timeline {
class TimelineRows;
struct TimelineRow;
}  // namespace varn::timeline

namespace varn::ui::conversation {

class SubagentDisclosureModel : public QObject {
  Q_OBJECT
  // Per row, in order: {kind ("created" or "completed"), objectName, title,
  // expanded, chevron, lines}; per line: {id, objectName, full (the whole
  // sentence, also its accessible name), prefix, name, suffix, nameInk (the
  // `Theme.palette` colour of the name)}.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  // Whether a list comes and goes with the default transition (not under
  // Reduce Motion).
  Q_PROPERTY(bool animated READ animated CONSTANT)

 public:
  // The owner's open flags of one section: the created row's (`created`
  // true) and the completed row's.
  struct Expansion {
    std::function<bool(bool created)> get;
    std::function<void(bool created, bool expanded)> set;
  };

  SubagentDisclosureModel(timeline::SubagentTurnBlock block, Expansion expansion, bool reduceMotion,
                          QObject* parent = nullptr);

  const timeline::SubagentTurnBlock& block() const { return block_; }
  // The section's block and flags as they stand now.
  void update(timeline::SubagentTurnBlock block, Expansion expansion);
  bool expanded(timeline::SubagentDisclosureRow::Kind kind) const;
  QVariantList rows() const { return rows_; }
  bool animated() const { return !reduceMotion_; }

  // Opens or closes the row of this kind ("created" or "completed").
  Q_INVOKABLE void toggle(const QString& kind);

 Q_SIGNALS:
  void changed();

 private:
  void rebuild();

  timeline::SubagentTurnBlock block_;
  Expansion expansion_;
  bool reduceMotion_ = false;
  QVariantList rows_;
};

class SubagentDisclosures {
 public:
  // `rows` outlives this; `refresh` brings the timeline's rows up to date
  // after a flag changed; the models are children of `parent`.
  SubagentDisclosures(timeline::TimelineRows& rows, std::function<void()> refresh, bool reduceMotion,
                      QObject* parent);
  ~SubagentDisclosures();
  SubagentDisclosures(const SubagentDisclosures&) = delete;
  SubagentDisclosures& operator=(const SubagentDisclosures&) = delete;

  // The disclosure of a row that shows one, built when first asked for;
  // null for a row without.
  SubagentDisclosureModel* model(const timeline::TimelineRow& row);
  // Brings a row's disclosure, if built, up to the row as derived now.
  void update(const timeline::TimelineRow& row);

 private:
  SubagentDisclosureModel::Expansion expansionOf(const timeline::TimelineRow& row);

  timeline::TimelineRows& rows_;
  std::function<void()> refresh_;
  bool reduceMotion_ = false;
  QObject* parent_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<SubagentDisclosureModel>> models_;  // by the row's message id
};

class SubagentCountChipModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY changed)
  // The plural title of the count, never cut.
  Q_PROPERTY(QString title READ title NOTIFY changed)

 public:
  SubagentCountChipModel(timeline::SubagentChipModel model, std::function<void()> onTap, QObject* parent = nullptr);

  int count() const { return static_cast<int>(model_.count); }
  QString title() const;
  void setModel(timeline::SubagentChipModel model);
  Q_INVOKABLE void tap();

 Q_SIGNALS:
  void changed();

 private:
  timeline::SubagentChipModel model_;
  std::function<void()> onTap_;
};

}  // namespace varn::ui::conversation
