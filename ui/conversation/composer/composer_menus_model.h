#pragma once
// What the composer's menus draw (composer_menu_controller.h): the plus
// popover and its rows, the plan pill and notice, the slash panel's rows and
// the skill search's rows with the catalogue's status line under a search
// that finds no usable skill; the suggestion the arrow keys highlight in the
// list offered. Read from the composer's controller after every change the
// composer's view model hears, in two steps: `follow` takes the new state,
// `tell` tells the card (each list only when it changed).

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <memory>

namespace varn::ui::conversation {

class ComposerController;
class SkillCatalogStatus;

class ComposerMenusModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool plusEnabled READ plusEnabled NOTIFY changed)
  // The popover's last closing fades and shrinks it instead of removing it at once.
  Q_PROPERTY(bool plusClosingAnimated READ plusClosingAnimated NOTIFY changed)
  // The popover's rows: {row, divider, glyph, title, subtitle,
  // accessibilityID, enabled}; a divider has the row "divider", `divider`
  // true and no title.
  Q_PROPERTY(QVariantList plusRows READ plusRows NOTIFY plusRowsChanged)
  Q_PROPERTY(bool planCloseEnabled READ planCloseEnabled NOTIFY changed)
  Q_PROPERTY(QString planNotice READ planNotice NOTIFY changed)
  // The slash panel's rows: {command, title, description, glyph, doubled,
  // highlighted, selected, accessibilityID}; empty: no panel.
  Q_PROPERTY(QVariantList slashRows READ slashRows NOTIFY slashRowsChanged)
  Q_PROPERTY(bool slashSpeedLook READ slashSpeedLook NOTIFY changed)
  // The skill search: shown while the draft holds a query.
  Q_PROPERTY(bool skillSearchShown READ skillSearchShown NOTIFY changed)
  // Its rows: {name, summary, highlighted, accessibilityID}.
  Q_PROPERTY(QVariantList skillRows READ skillRows NOTIFY skillRowsChanged)
  // The line shown when no skill matches.
  Q_PROPERTY(QString skillEmptyText READ skillEmptyText NOTIFY changed)
  // Without a usable skill the line is the catalogue's status: "loading",
  // "failed" or "empty"; "" while some skill is usable.
  Q_PROPERTY(QString skillCatalogState READ skillCatalogState NOTIFY changed)
  // The same as finished values: which of the line's cases shows (none while
  // the state is empty).
  Q_PROPERTY(bool skillCatalogLoading READ skillCatalogLoading NOTIFY changed)
  Q_PROPERTY(bool skillCatalogFailed READ skillCatalogFailed NOTIFY changed)
  Q_PROPERTY(bool skillCatalogEmpty READ skillCatalogEmpty NOTIFY changed)

 public:
  explicit ComposerMenusModel(std::shared_ptr<ComposerController> controller, QObject* parent = nullptr);
  ~ComposerMenusModel() override;

  bool plusEnabled() const;
  bool plusClosingAnimated() const;
  QVariantList plusRows() const { return plusRows_; }
  bool planCloseEnabled() const;
  QString planNotice() const;
  QVariantList slashRows() const { return slashRows_; }
  bool slashSpeedLook() const;
  bool skillSearchShown() const;
  QVariantList skillRows() const { return skillRows_; }
  QString skillEmptyText() const;
  QString skillCatalogState() const;
  bool skillCatalogLoading() const;
  bool skillCatalogFailed() const;
  bool skillCatalogEmpty() const;

  Q_INVOKABLE void togglePlus();
  // A tap outside the open panel.
  Q_INVOKABLE void dismissOverlay();
  // A popover row by its `row` name.
  Q_INVOKABLE void choosePlusRow(const QString& row);
  Q_INVOKABLE void dismissPlanPill();
  Q_INVOKABLE void selectSlashCommand(const QString& command);
  // A suggestion by its name, in place of the query as it stands now.
  Q_INVOKABLE void chooseSkill(const QString& name);
  // The catalogue's status line came on screen or went away; its retry.
  Q_INVOKABLE void skillCatalogAppeared();
  Q_INVOKABLE void skillCatalogDisappeared();
  Q_INVOKABLE void retrySkillCatalog();

  // The suggestions the keys move through: how many are offered now, the
  // highlighted one picked (the first while the arrows moved none), the
  // highlight moved by `step` rows (from the first row, highlighted or not,
  // when none was moved yet). The rows show a moved highlight at the next
  // `follow`.
  int offeredCount() const { return static_cast<int>(offered_.size()); }
  void pickSuggestion();
  void moveSuggestion(int step);

  void follow();
  void tell();

 Q_SIGNALS:
  void changed();
  // The lists the card repeats are told apart: a list that did not change
  // keeps its delegates (and a press on one of them) across other changes.
  void plusRowsChanged();
  void slashRowsChanged();
  void skillRowsChanged();

 private:
  QVariantList computePlusRows() const;
  QVariantList computeSlashRows() const;
  QVariantList computeSkillRows() const;
  // The suggestions offered now, each list told by its rows' keys: the
  // skills of the search, else the slash commands.
  QStringList offeredSuggestions() const;
  bool anyUsableSkill() const;

  std::shared_ptr<ComposerController> controller_;
  std::shared_ptr<SkillCatalogStatus> catalogStatus_;
  QVariantList plusRows_;
  QVariantList slashRows_;
  QVariantList skillRows_;
  bool plusMoved_ = false;
  bool slashMoved_ = false;
  bool skillsMoved_ = false;
  // The suggestion the arrow keys highlighted in the list offered; none
  // moved: the list's own highlight, and Return picks its first row.
  QStringList offered_;
  int suggestionIndex_ = 0;
  bool suggestionMoved_ = false;
};

}  // namespace varn::ui::conversation
