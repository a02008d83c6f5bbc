/*
 * Turns a turn's subagent block into the list of maps QML draws, and keeps one such model per
 * message id. Whether a row is open is not stored in the model: it asks TimelineRows through a
 * getter and setter pair made by expansionOf(). A toggle writes the flag there, runs the owner's
 * refresh and then rebuilds the list from what the getter now answers. The count chip at the end
 * stands apart and shares just the plural lookup.
 */
#include "ui/conversation/timeline/subagent_disclosure_model.h"

#include <QQmlEngine>
#include <QVariantMap>

#include <utility>

#include "timeline/timeline_rows.h"
#include "ui/conversation/timeline/subagent_rules.h"
#include "ui/conversation/timeline_services.h"
#include "ui/conversation/view_tasks.h"
#include "ui/theme/l10n.h"

namespace varn::ui::conversation {

namespace {

using DisclosureKind = timeline::SubagentDisclosureRow::Kind;

std::string subagentPluralText(std::string_view key, std::int64_t count) { return TolmL10n::plural(key, count); }

}  // namespace

SubagentDisclosureModel::SubagentDisclosureModel(timeline::SubagentTurnBlock block, Expansion expansion,
                                                 bool reduceMotion, QObject* parent)
    : QObject(parent), block_(std::move(block)), expansion_(std::move(expansion)), reduceMotion_(reduceMotion) {
  rebuild();
}

void SubagentDisclosureModel::update(timeline::SubagentTurnBlock block, Expansion expansion) {
  block_ = std::move(block);
  expansion_ = std::move(expansion);
  rebuild();
}

bool SubagentDisclosureModel::expanded(DisclosureKind kind) const {
  // Without a getter every row counts as closed.
  return expansion_.get && expansion_.get(kind == DisclosureKind::created);
}

void SubagentDisclosureModel::toggle(const QString& kind) {
  const bool created = kind == QStringLiteral("created");
  // Any other word is dropped here; past this line whatever is not created is taken as completed.
  if (!created && kind != QStringLiteral("completed")) return;
  if (!expansion_.set) return;
  // The new state is the opposite of the owner's present flag, not of the list last drawn.
  const bool open = !expanded(created ? DisclosureKind::created : DisclosureKind::completed);
  // The owner's refresh may hand this its flags anew: the setter runs from
  // a copy.
  const std::function<void(bool, bool)> set = expansion_.set;
  set(created, open);
  // If the refresh has already come back through update(), this finds an equal list and emits
  // nothing; otherwise it is what brings the new state into the rows.
  rebuild();
}

void SubagentDisclosureModel::rebuild() {
  const timeline::TextLookup texts = timelineTexts();
  QVariantList rows;
  for (const timeline::SubagentDisclosureRow& row : block_.rows) {
    const bool open = expanded(row.kind);
    const std::string kind(SubagentRules::kindName(row.kind));
    QVariantList lines;
    for (const timeline::SubagentNameLine& line : row.lines) {
      const std::string full = timeline::SubagentProjection::nameTitle(row.kind == DisclosureKind::created, line.name, texts);
      const SubagentRules::NamePieces pieces = SubagentRules::pieces(full, line.name);
      // For a kind named created and a line id of 7 the object name is subagent.name.created.7, so
      // line ids must differ within a kind for these names to be unique.
      lines.push_back(QVariantMap{{"id", qs(line.id)},
                                  {"objectName", qs("subagent.name." + kind + "." + line.id)},
                                  {"full", qs(full)},
                                  {"prefix", qs(pieces.prefix)},
                                  {"name", qs(pieces.name)},
                                  {"suffix", qs(pieces.suffix)},
                                  {"nameInk", qs(SubagentRules::nameInk(line.nameTone))}});
    }
    rows.push_back(QVariantMap{
        {"kind", qs(kind)},
        {"objectName", qs("subagent.disclosure." + kind)},
        {"title", qs(timeline::SubagentProjection::countTitle(row.kind, row.count, subagentPluralText))},
        {"expanded", open},
        {"chevron", qs(SubagentRules::chevron(open))},
        {"lines", lines}});
  }
  // Compares the whole list, open flags and name lines included, so a refresh that changes nothing
  // visible does not make QML take a new list.
  if (rows == rows_) return;
  rows_ = std::move(rows);
  Q_EMIT changed();
}

SubagentDisclosures::SubagentDisclosures(timeline::TimelineRows& rows, std::function<void()> refresh,
                                         bool reduceMotion, QObject* parent)
    : rows_(rows), refresh_(std::move(refresh)), reduceMotion_(reduceMotion), parent_(parent) {}

SubagentDisclosures::~SubagentDisclosures() = default;

SubagentDisclosureModel::Expansion SubagentDisclosures::expansionOf(const timeline::TimelineRow& row) {
  // Getter and setter must share this key, or a toggle would write a flag that is never read back.
  // Rows with a section use its block key, others their message id.
  std::string key = row.section ? timeline::TimelineRowDerivation::blockKey(*row.section) : row.messageID;
  // The closures hold this pointer and no reference to the SubagentDisclosures itself, so the
  // TimelineRows must outlive every model given them.
  timeline::TimelineRows* rows = &rows_;
  SubagentDisclosureModel::Expansion expansion;
  expansion.get = [rows, key](bool created) { return rows->subagentExpanded(key, created); };
  expansion.set = [rows, key, refresh = refresh_](bool created, bool open) {
    // The flag is stored before the refresh runs, so whatever the refresh rebuilds already reads
    // the new state.
    rows->setSubagentExpanded(key, created, open);
    if (refresh) refresh();
  };
  return expansion;
}

SubagentDisclosureModel* SubagentDisclosures::model(const timeline::TimelineRow& row) {
  // Looked up before the disclosure is tested: a row that has lost its disclosure still gets the
  // model made for it earlier, and null is returned just for one that never had a model.
  if (const auto found = models_.find(row.messageID); found != models_.end()) return found->second.get();
  if (!row.disclosure) return nullptr;
  // With a parent given, both the map and the parent would delete the model. Destroying it through
  // the map first takes it off the parent, so the map has to go before the parent deletes its
  // children.
  auto made = std::make_unique<SubagentDisclosureModel>(*row.disclosure, expansionOf(row), reduceMotion_, parent_);
  // Parented, so the QML that asked for it never takes it over.
  QQmlEngine::setObjectOwnership(made.get(), QQmlEngine::CppOwnership);
  SubagentDisclosureModel* raw = made.get();
  models_.emplace(row.messageID, std::move(made));
  return raw;
}

void SubagentDisclosures::update(const timeline::TimelineRow& row) {
  const auto found = models_.find(row.messageID);
  if (found == models_.end()) return;
  // A row without a disclosure empties its model instead of removing it, so a pointer QML still
  // holds stays valid. Rows not yet asked for through model() are passed over above.
  found->second->update(row.disclosure.value_or(timeline::SubagentTurnBlock{}), expansionOf(row));
}

SubagentCountChipModel::SubagentCountChipModel(timeline::SubagentChipModel model, std::function<void()> onTap,
                                               QObject* parent)
    : QObject(parent), model_(model), onTap_(std::move(onTap)) {}

QString SubagentCountChipModel::title() const {
  // Worked out at each read from the present count, so setModel() has no stored title to renew.
  return qs(timeline::SubagentProjection::chipTitle(model_.count, subagentPluralText));
}

void SubagentCountChipModel::setModel(timeline::SubagentChipModel model) {
  if (model == model_) return;
  model_ = model;
  Q_EMIT changed();
}

void SubagentCountChipModel::tap() {
  // A chip made without a handler ignores the tap; calling an empty std::function would throw.
  if (onTap_) onTap_();
}

}  // namespace varn::ui::conversation
