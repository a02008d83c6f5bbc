// The keyed list model's updates: what the views hear for each change of
// the rows (only rows that came, went, moved or changed), and what it holds
// afterwards; a set made while the views take in the last one is applied
// after it.
#include <gtest/gtest.h>

#include <QStringList>

#include <string>
#include <vector>

#include "ui/conversation/tests/conversation_test_support.h"
#include "ui/conversation/variant_list_model.h"

namespace varn::ui::conversation {
namespace variant_list_model_test {

// Rows "a=1 b=2": key and value.
QVariantList rowsOf(const std::string& written) {
  QVariantList rows;
  for (const QString& item : QString::fromStdString(written).split(' ', Qt::SkipEmptyParts)) {
    const QStringList parts = item.split('=');
    QVariantMap row;
    row["id"] = parts[0];
    row["value"] = parts.value(1);
    rows.push_back(row);
  }
  return rows;
}

std::string contents(const VariantListModel& model) {
  const QHash<int, QByteArray> roles = model.roleNames();
  const int id = roles.key("id");
  const int value = roles.key("value");
  std::string out;
  for (int i = 0; i < model.rowCount(); ++i) {
    if (!out.empty()) out += " ";
    out += model.data(model.index(i), id).toString().toStdString() + "=" +
           model.data(model.index(i), value).toString().toStdString();
  }
  return out;
}

using Heard = conversation_testing::ListHeard;

TEST(VariantListModel, KeyedSetsTouchOnlyTheRowsThatChanged) {
  struct Case {
    const char* what;
    std::string before, after;
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"the same rows", "a=1 b=2 c=3", "a=1 b=2 c=3", {}},
      {"one value", "a=1 b=2 c=3", "a=1 b=9 c=3", {"~1"}},
      {"one row gone", "a=1 b=2 c=3", "a=1 c=3", {"-1"}},
      {"a run gone", "a=1 b=2 c=3 d=4", "a=1 d=4", {"-1..2"}},
      {"two apart gone", "a=1 b=2 c=3 d=4", "b=2 d=4", {"-2", "-0"}},
      {"one row new", "a=1 c=3", "a=1 b=2 c=3", {"+1"}},
      {"new at both ends", "b=2", "a=1 b=2 c=3", {"+0", "+2"}},
      {"gone and new", "a=1 b=2", "b=5 c=3", {"-0", "~0", "+1"}},
      {"moved", "a=1 b=2 c=3", "c=3 a=1 b=2", {"2>0"}},
      {"from nothing", "", "a=1 b=2", {"+0", "+1"}},
      {"to nothing", "a=1 b=2", "", {"-0..1"}},
      {"a key repeated", "a=1 b=2", "a=1 a=2", {"reset"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VariantListModel model;
    model.setKeyed(rowsOf("a=0"), "id");  // the roles
    model.setKeyed(rowsOf(c.before), "id");
    Heard heard(model);
    model.setKeyed(rowsOf(c.after), "id");
    EXPECT_EQ(heard.events, c.heard);
    EXPECT_EQ(contents(model), c.after);
    EXPECT_EQ(model.rowCount(), rowsOf(c.after).size());
  }
}

// A view that sets the rows again while it takes in an insert (a delegate
// reporting back as it is made) gets its set applied once the first is done,
// and the last set wins.
TEST(VariantListModel, ASetDuringAnUpdateIsAppliedAfterIt) {
  VariantListModel model;
  model.setKeyed(rowsOf("a=1"), "id");
  int nested = 0;
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int, int) {
    if (nested++ == 0) {
      EXPECT_EQ(contents(model), "a=1 b=2");  // consistent while the views read it
      model.setKeyed(rowsOf("a=1 b=2 c=3"), "id");
      model.setKeyed(rowsOf("b=7 c=3"), "id");
      EXPECT_EQ(contents(model), "a=1 b=2");  // not yet
    }
  });
  model.setKeyed(rowsOf("a=1 b=2"), "id");
  EXPECT_EQ(contents(model), "b=7 c=3");
}

}  // namespace variant_list_model_test
}  // namespace varn::ui::conversation
