#pragma once
// The skill selector: every skill it is given, in the given order, narrowed
// by a search of their names. Choosing a ready row hands the skill to the
// insert action when there is one, else turns it into text (by default the
// skill's instruction) for the copy action; either way the selector then
// asks to be closed. Rows that are not ready (not mirrored, or without a
// body hash) are listed but take no choice.
//
// Main-thread model.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <string>
#include <vector>

#include "domain/skill_manifest.h"

namespace varn::ui::conversation {

class SkillSelectorModel : public QObject {
  Q_OBJECT
  // The navigation title of the sheet that holds the selector.
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY changed)
  // No skills at all: only the empty text shows, without a search field.
  Q_PROPERTY(bool empty READ empty NOTIFY changed)
  Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
  Q_PROPERTY(QString searchPlaceholder READ searchPlaceholder CONSTANT)
  // The rows the query leaves: {name, path, ready, unavailableText,
  // accessibilityID}.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
  Q_PROPERTY(QString hint READ hint NOTIFY changed)

 public:
  using Pick = std::function<std::string(const domain::HostSkillEntry&)>;
  using Copy = std::function<void(const std::string&)>;
  using Insert = std::function<void(const domain::HostSkillEntry&)>;

  // `pick` empty: the skill's instruction text.
  SkillSelectorModel(Pick pick, Copy copy, Insert insert, std::function<void()> close, QString initialQuery = {},
                     QObject* parent = nullptr);

  // The skills to list; the query stays.
  void setEntries(std::vector<domain::HostSkillEntry> entries);
  const std::vector<domain::HostSkillEntry>& filtered() const { return filtered_; }

  QString title() const;
  QString query() const { return query_; }
  void setQuery(const QString& query);
  bool empty() const { return entries_.empty(); }
  QString emptyText() const;
  QString searchPlaceholder() const;
  QVariantList rows() const { return rows_; }
  QString hint() const;

  // A row by its place in `rows`; a row that is not ready, or a place the
  // list no longer has, does nothing.
  Q_INVOKABLE void choose(int row);
  // The first ready row of that name; false when none is listed.
  bool chooseNamed(const std::string& name);

 Q_SIGNALS:
  void changed();
  void rowsChanged();

 private:
  void refilter();

  Pick pick_;
  Copy copy_;
  Insert insert_;
  std::function<void()> close_;
  QString query_;
  std::vector<domain::HostSkillEntry> entries_;
  std::vector<domain::HostSkillEntry> filtered_;
  QVariantList rows_;
};

}  // namespace varn::ui::conversation
