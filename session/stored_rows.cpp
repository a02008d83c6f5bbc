#include "session/stored_rows.h"

#include "session/store_json.h"
#include "sqlite/database.h"
#include "support/json_fields.h"
#include "support/type_traits.h"

namespace varn::session {

// Any text but "user" reads as the agent's role, so an unknown role never fails a row.
domain::MessageRole storedRole(std::string_view text) {
  return text == "user" ? domain::MessageRole::user : domain::MessageRole::agent;
}

// An unknown state reads as done. The original text is not kept in the record, so a row made from
// that record again stores the raw value of done.
domain::MessageState storedMessageState(std::string_view text) {
  return support::enumFromRaw<domain::MessageState>(text).value_or(domain::MessageState::done);
}

// An unknown status reads as completed, and such a turn then passes the completed test that cached
// attention facts go through in `factMatches`.
domain::TurnStatus storedTurnStatus(std::string_view text) {
  return support::enumFromRaw<domain::TurnStatus>(text).value_or(domain::TurnStatus::completed);
}

domain::PermissionKind storedPermissionKind(std::string_view text) {
  return support::enumFromRaw<domain::PermissionKind>(text).value_or(domain::PermissionKind::other);
}

domain::AgentStatus storedAgentStatus(std::string_view text) {
  return support::enumFromRaw<domain::AgentStatus>(text).value_or(domain::AgentStatus::unknown);
}

// The tables and what is made from them, in a namespace of their own: a
// unity batch shares one anonymous namespace among its files.
namespace stored_columns {
namespace {

using sqlite::Database;
using sqlite::Statement;

// --- a column's value, by the member's type ------------------------------------------
//
// A std::string is required text (or a BLOB's bytes), a std::optional may be
// NULL, a double is a REAL, an std::int64_t an INTEGER and a bool an INTEGER
// 0 or 1. Reading NULL into a required member fails with `typeMismatch`.

void bindValue(Statement& s, int index, const std::string& value, bool blob) {
  // The flag changes the SQLite storage class, not the bytes. It comes from the column's `blob`
  // setting, so a column has to keep one setting for its values to be stored alike.
  if (blob) {
    s.bindBlob(index, std::string_view(value));
  } else {
    s.bind(index, value);
  }
}

// Absent is written as NULL for text and BLOB columns alike; a present value goes through the
// overload above.
void bindValue(Statement& s, int index, const std::optional<std::string>& value, bool blob) {
  if (!value) {
    s.bindNull(index);
  } else {
    bindValue(s, index, *value, blob);
  }
}

// The unnamed last parameter is the BLOB flag, which has no meaning for numbers. It is there so
// that `upsertRow` can make the same call for a member of any type.
void bindValue(Statement& s, int index, double value, bool) { s.bind(index, value); }
void bindValue(Statement& s, int index, const std::optional<double>& value, bool) { s.bind(index, value); }
void bindValue(Statement& s, int index, std::int64_t value, bool) { s.bind(index, value); }
void bindValue(Statement& s, int index, const std::optional<std::int64_t>& value, bool) { s.bind(index, value); }
void bindValue(Statement& s, int index, bool value, bool) { s.bind(index, value); }

// The overload is picked by the row member's type, so a member of a new type needs both a
// `bindValue` and a `readValue` here. Integers are read back only into optional members or, as a
// flag, into a bool.
void readValue(const Statement& s, int column, std::string& value) { value = s.text(column); }
void readValue(const Statement& s, int column, std::optional<std::string>& value) { value = s.optionalText(column); }
void readValue(const Statement& s, int column, double& value) { value = s.real(column); }
void readValue(const Statement& s, int column, std::optional<double>& value) { value = s.optionalReal(column); }
void readValue(const Statement& s, int column, std::optional<std::int64_t>& value) {
  value = s.optionalInteger(column);
}
// Any integer other than 0 reads as true, not just 1.
void readValue(const Statement& s, int column, bool& value) { value = s.integer(column) != 0; }

// The overloads for plain and optional dates let `SecondsField` use one call for both. An absent
// date stays absent, and so becomes NULL in the column; `dateOf` reverses both forms.
double storedSeconds(const support::Date& date) { return date.secondsSince2001; }
std::optional<double> storedSeconds(const std::optional<support::Date>& date) {
  if (!date) return std::nullopt;
  return date->secondsSince2001;
}
support::Date dateOf(double seconds) { return support::Date{seconds}; }
std::optional<support::Date> dateOf(const std::optional<double>& seconds) {
  if (!seconds) return std::nullopt;
  return support::Date{*seconds};
}

// --- how a column is made from the domain's record and read back into it ------------
//
// Each kind has `toRow(record, hostID, row, member)` and
// `toRecord(row, member, record)`.

// The column holds no field of the record.
struct NoField {
  // Both directions do nothing, so the row member keeps its default in `rowOf` and is not handed
  // on by `recordOf`. The column is still selected, bound and upserted like the others.
  template <class Record, class Row, class M>
  void toRow(const Record&, std::string_view, Row&, M Row::*) const {}
  template <class Row, class M, class Record>
  void toRecord(const Row&, M Row::*, Record&) const {}
};

// The host the row is written for; read back into `field` where the record
// has one.
template <class Record>
struct HostField {
  // Null for records that carry no host of their own; of the tables below, only the one for
  // `AgentRow` sets it.
  std::string Record::*field = nullptr;
  template <class Row>
  void toRow(const Record&, std::string_view hostID, Row& row, std::string Row::*member) const {
    // The host passed in wins, even where the record has a host field with another value.
    row.*member = std::string(hostID);
  }
  template <class Row>
  void toRecord(const Row& row, std::string Row::*member, Record& record) const {
    if (field) record.*field = row.*member;
  }
};

// The same value in both.
template <class Record, class M>
struct SameField {
  // The record's field and the row's member share the type `M`, so a pair that differs, such as a
  // plain and an optional string, does not compile instead of being converted.
  M Record::*field;
  template <class Row>
  void toRow(const Record& record, std::string_view, Row& row, M Row::*member) const {
    row.*member = record.*field;
  }
  template <class Row>
  void toRecord(const Row& row, M Row::*member, Record& record) const {
    record.*field = row.*member;
  }
};

// An enumeration as its raw value; `read` gives the fallback for a raw value
// this build does not know.
template <class Record, class E>
struct RawValueField {
  E Record::*field;
  // Used when reading back. The functions given below return a fallback and do not throw, so an
  // unknown raw value does not fail the record.
  E (*read)(std::string_view);
  template <class Row>
  void toRow(const Record& record, std::string_view, Row& row, std::string Row::*member) const {
    row.*member = std::string(support::rawValue(record.*field));
  }
  template <class Row>
  void toRecord(const Row& row, std::string Row::*member, Record& record) const {
    record.*field = read(row.*member);
  }
};

// A time (or an optional one) as its seconds since 2001-01-01, unrounded.
template <class Record, class T>
struct SecondsField {
  // `T` and the row's `M` are deduced apart: a date pairs with a double and an optional date with
  // an optional double, and a mixed pair finds no fitting conversion on the way back.
  T Record::*field;
  template <class Row, class M>
  void toRow(const Record& record, std::string_view, Row& row, M Row::*member) const {
    row.*member = storedSeconds(record.*field);
  }
  template <class Row, class M>
  void toRecord(const Row& row, M Row::*member, Record& record) const {
    record.*field = dateOf(row.*member);
  }
};

// A value as the store's JSON; an optional one stored only when present.
// Decoding fails with the document's error, except where `lenient`: there an
// unreadable document reads as none.
template <class Record, class T>
struct JsonField {
  T Record::*field;
  // Consulted only for optional fields. A required field has no absent state to fall back to, so
  // its decoding error gets out whatever this says.
  bool lenient = false;
  template <class Row, class M>
  void toRow(const Record& record, std::string_view, Row& row, M Row::*member) const {
    if constexpr (support::IsOptional<T>::value) {
      // An absent value writes nothing, which relies on `rowOf` starting from a fresh row: the
      // member is then still unset and is stored as NULL.
      if (record.*field) row.*member = store_json::encode(*(record.*field));
    } else {
      row.*member = store_json::encode(record.*field);
    }
  }
  template <class Row, class M>
  void toRecord(const Row& row, M Row::*member, Record& record) const {
    if constexpr (support::IsOptional<T>::value) {
      // NULL leaves the record's field as `recordOf` constructed it.
      if (!(row.*member)) return;
      try {
        record.*field = store_json::decode<typename T::value_type>(*(row.*member));
      } catch (const support::DecodeError&) {
        // The error arises before the assignment, so on the lenient path the field keeps the
        // default it had.
        if (!lenient) throw;
      }
    } else {
      record.*field = store_json::decode<T>(row.*member);
    }
  }
};

// A transcript coordinate in two columns: its scope in this one, its value in
// `value` (a column that maps nothing itself). A scope whose value is NULL
// reads as value 0 where `scopeAlone`, as no coordinate otherwise.
template <class Record, class Row>
struct CoordinateField {
  std::optional<domain::TranscriptCoordinate> Record::*field;
  // The struct takes `Row` as a parameter because it reaches a second row member besides the one
  // its column names.
  std::optional<std::int64_t> Row::*value;
  bool scopeAlone = false;
  void toRow(const Record& record, std::string_view, Row& row, std::optional<std::string> Row::*scope) const {
    // Both members are set together or not at all, so an absent coordinate is stored as two NULLs.
    if (const auto& coordinate = record.*field) {
      row.*scope = coordinate->scope;
      row.*value = coordinate->value;
    }
  }
  void toRecord(const Row& row, std::optional<std::string> Row::*scope, Record& record) const {
    // The scope is required, so a value without one gives no coordinate. With scope "s" and a NULL
    // value, the position of a message reads as "s" at 0, while its version reads as none.
    if (row.*scope && (row.*value || scopeAlone)) {
      record.*field = domain::TranscriptCoordinate{*(row.*scope), (row.*value).value_or(0)};
    }
  }
};

// These helpers let the compiler deduce the template arguments from the member pointers, which
// keeps the tables short. `host<D>()` has to name its record, since the default null pointer gives
// nothing to deduce from.
template <class Record>
constexpr HostField<Record> host(std::string Record::*field = nullptr) {
  return {field};
}
template <class Record, class M>
constexpr SameField<Record, M> same(M Record::*field) {
  return {field};
}
// `E` is deduced from the field and from the reader, so a fallback function for a different
// enumeration does not compile.
template <class Record, class E>
constexpr RawValueField<Record, E> raw(E Record::*field, E (*read)(std::string_view)) {
  return {field, read};
}
template <class Record, class T>
constexpr SecondsField<Record, T> seconds(T Record::*field) {
  return {field};
}
template <class Record, class T>
constexpr JsonField<Record, T> json(T Record::*field) {
  return {field, false};
}
// For optional values the rest of the record can do without: unreadable usage costs a turn its
// usage, whereas unreadable parts fail the whole message.
template <class Record, class T>
constexpr JsonField<Record, T> lenientJson(T Record::*field) {
  return {field, true};
}
// `scopeAlone` has no default here, so each use must say what a scope with a NULL value means.
template <class Record, class Row>
constexpr CoordinateField<Record, Row> coordinate(std::optional<domain::TranscriptCoordinate> Record::*field,
                                                  std::optional<std::int64_t> Row::*value, bool scopeAlone) {
  return {field, value, scopeAlone};
}

// --- the columns ---------------------------------------------------------------------

// What an upsert does with a column.
enum class Write {
  updated,   // inserted, and replaced when a row of the same key is there
  key,       // inserted; part of the key the upsert finds the row by
  assigned,  // given by the database: only read
};

// One column of a row's table: its name, the row's member, what an upsert
// does with it and how it is made from the domain's record.
template <class Row, class M, class Field>
struct Column {
  // Goes into the SQL text as it stands and so must be the exact name of the column in the table.
  std::string_view name;
  M Row::*member;
  Write write;
  Field field;
  bool blob = false;  // text bound as a BLOB's bytes
  // Returns a changed copy, so it can be chained onto `column(...)` inside a constant table. It
  // matters for text members only, as the numeric `bindValue` overloads ignore the flag.
  constexpr Column asBlob() const {
    Column column = *this;
    column.blob = true;
    return column;
  }
};

// Without a `field` the column belongs to the row alone and takes no part in the conversion to or
// from a record.
template <class Row, class M, class Field = NoField>
constexpr Column<Row, M, Field> column(std::string_view name, M Row::*member, Field field = {}) {
  return {name, member, Write::updated, field};
}
template <class Row, class M, class Field = NoField>
constexpr Column<Row, M, Field> key(std::string_view name, M Row::*member, Field field = {}) {
  return {name, member, Write::key, field};
}
// Takes no field, so a value given by the database stays in the row and does not reach the
// domain's record.
template <class Row, class M>
constexpr Column<Row, M, NoField> assigned(std::string_view name, M Row::*member) {
  return {name, member, Write::assigned, {}};
}

// Each row's table: `kTable` and `kColumns`, in the order `columns()` lists
// them; the row's functions are made from it below.
template <class Row>
struct Stored;

template <>
struct Stored<MessageRow> {
  using R = MessageRow;
  using D = domain::ChatMessage;
  static constexpr std::string_view kTable = "session_messages";
  // The thread is part of the key, so the same message ID can stand in two threads of a host.
  // `positionValue` and `versionValue` map nothing themselves, because the scope columns' fields
  // fill and read them, but they must stay listed to be selected and bound.
  static constexpr auto kColumns =
      support::FieldTable{assigned("sessionRowID", &R::sessionRowID),
                          key("hostID", &R::hostID, host<D>()),
                          key("id", &R::id, same(&D::id)),
                          key("agentID", &R::agentID, same(&D::agentID)),
                          column("role", &R::role, raw(&D::role, storedRole)),
                          column("turnID", &R::turnID, same(&D::turnID)),
                          column("state", &R::state, raw(&D::state, storedMessageState)),
                          column("createdAt", &R::createdAt, seconds(&D::createdAt)),
                          column("sourceMessageID", &R::sourceMessageID, same(&D::sourceMessageID)),
                          column("partsJSON", &R::partsJSON, json(&D::parts)),
                          column("positionScope", &R::positionScope, coordinate(&D::position, &R::positionValue, true)),
                          column("positionValue", &R::positionValue),
                          column("versionScope", &R::versionScope, coordinate(&D::version, &R::versionValue, false)),
                          column("versionValue", &R::versionValue),
                          column("identityMergeJSON", &R::identityMergeJSON, json(&D::identityMerge))};
};

template <>
struct Stored<TurnRow> {
  using R = TurnRow;
  using D = domain::ChatTurn;
  static constexpr std::string_view kTable = "session_turns";
  // `agentID` is outside the key, so an upsert of a known turn under another agent replaces the
  // agent in the existing row and does not add a second one.
  static constexpr auto kColumns =
      support::FieldTable{key("hostID", &R::hostID, host<D>()),
                          key("id", &R::id, same(&D::id)),
                          column("agentID", &R::agentID, same(&D::agentID)),
                          column("status", &R::status, raw(&D::status, storedTurnStatus)),
                          column("startedAt", &R::startedAt, seconds(&D::startedAt)),
                          column("endedAt", &R::endedAt, seconds(&D::endedAt)),
                          column("usageJSON", &R::usageJSON, lenientJson(&D::usage)),
                          column("versionScope", &R::versionScope, coordinate(&D::version, &R::versionValue, false)),
                          column("versionValue", &R::versionValue),
                          column("finalReplyMessageID", &R::finalReplyMessageID, same(&D::finalReplyMessageID))};
};

template <>
struct Stored<PermissionRow> {
  using R = PermissionRow;
  using D = domain::PermissionRequest;
  static constexpr std::string_view kTable = "session_permissions";
  // The actions are decoded strictly: a permission whose actions cannot be read fails to convert,
  // while an unknown kind merely reads as other.
  static constexpr auto kColumns =
      support::FieldTable{key("hostID", &R::hostID, host<D>()),
                          key("id", &R::id, same(&D::id)),
                          column("agentID", &R::agentID, same(&D::agentID)),
                          column("title", &R::title, same(&D::title)),
                          column("detailText", &R::detailText, same(&D::detailText)),
                          column("commandPreview", &R::commandPreview, same(&D::commandPreview)),
                          column("actionsJSON", &R::actionsJSON, json(&D::actions)),
                          column("createdAt", &R::createdAt, seconds(&D::createdAt)),
                          column("kind", &R::kind, raw(&D::kind, storedPermissionKind))};
};

template <>
struct Stored<AgentRow> {
  using R = AgentRow;
  using D = domain::AgentSummary;
  static constexpr std::string_view kTable = "session_agents";
  static constexpr auto kColumns = support::FieldTable{
      key("hostID", &R::hostID, host(&D::hostID)),
      key("id", &R::id, same(&D::id)),
      column("title", &R::title, same(&D::title)),
      column("status", &R::status, raw(&D::status, storedAgentStatus)),
      column("updatedAt", &R::updatedAt, seconds(&D::updatedAt)),
      column("modelID", &R::modelID, same(&D::modelID)),
      column("providerID", &R::providerID),
      column("projectAssociation", &R::projectAssociation, lenientJson(&D::projectAssociation)).asBlob(),
      column("projectDirectory", &R::projectDirectory, same(&D::projectDirectory)),
      column("openCodeAgent", &R::openCodeAgent, same(&D::openCodeAgent))};
};

template <>
struct Stored<CursorRow> {
  using R = CursorRow;
  static constexpr std::string_view kTable = "session_cursors";
  // `cachedTail` reads `opaque` with a SELECT of its own, so renaming this column means changing
  // that statement too.
  static constexpr auto kColumns = support::FieldTable{key("hostID", &R::hostID), column("opaque", &R::opaque)};
};

template <>
struct Stored<ConversationStateRow> {
  using R = ConversationStateRow;
  static constexpr std::string_view kTable = "session_conv_state";
  static constexpr auto kColumns = support::FieldTable{key("hostID", &R::hostID),
                                                       key("agentID", &R::agentID),
                                                       column("isArchived", &R::isArchived),
                                                       column("isPinned", &R::isPinned),
                                                       column("titleOverride", &R::titleOverride),
                                                       column("isMarkedUnread", &R::isMarkedUnread),
                                                       column("archiveUpdatedAt", &R::archiveUpdatedAt),
                                                       column("archiveSyncPending", &R::archiveSyncPending)};
};

template <>
struct Stored<ReadMarkerRow> {
  using R = ReadMarkerRow;
  static constexpr std::string_view kTable = "session_read_markers";
  // The scope is part of the key, so a thread can hold one marker for each scope. Writing 5 and
  // then 9 in scope "a" leaves one row at 9; writing 2 in scope "b" adds a second row.
  static constexpr auto kColumns = support::FieldTable{
      key("hostID", &R::hostID), key("agentID", &R::agentID), key("positionScope", &R::positionScope),
      column("positionValue", &R::positionValue), column("lastReadAt", &R::lastReadAt)};
};

template <>
struct Stored<DraftRow> {
  using R = DraftRow;
  static constexpr std::string_view kTable = "session_drafts";
  // The answer target and the annotations are bound as BLOBs, the attachments as text, although
  // all of them reach this table as strings.
  static constexpr auto kColumns = support::FieldTable{key("hostID", &R::hostID),
                                                       key("agentID", &R::agentID),
                                                       column("text", &R::text),
                                                       column("attachmentsJSON", &R::attachmentsJSON),
                                                       column("answerTarget", &R::answerTarget).asBlob(),
                                                       column("annotations", &R::annotations).asBlob(),
                                                       column("revision", &R::revision),
                                                       column("updatedAt", &R::updatedAt)};
};

template <>
struct Stored<PendingCommandRow> {
  using R = PendingCommandRow;
  static constexpr std::string_view kTable = "session_pending_commands";
  // The command ID alone is the key, so a repeated command replaces its host, thread, summary and
  // time.
  static constexpr auto kColumns =
      support::FieldTable{key("commandID", &R::commandID), column("hostID", &R::hostID), column("agentID", &R::agentID),
                          column("summary", &R::summary), column("submittedAt", &R::submittedAt)};
};

// --- the row functions, made from a table --------------------------------------------

void appendUpsertColumn(std::string_view name, Write write, std::string& names, std::string& values,
                        std::string& updates) {
  // An assigned column gets neither a name nor a placeholder; `upsertRow` has to skip the same
  // columns, or the later values would be bound one place off. For `CursorRow` the three texts
  // become `hostID, opaque`, then `?, ?`, then `opaque = excluded.opaque`.
  if (write == Write::assigned) return;
  names += names.empty() ? "" : ", ";
  names += name;
  values += values.empty() ? "?" : ", ?";
  if (write == Write::key) return;
  updates += updates.empty() ? "" : ", ";
  // `excluded` is SQLite's name for the row the INSERT tried to add, so the stored column takes
  // the new value.
  updates += std::string(name) + " = excluded." + std::string(name);
}

// Built on the first call for a row type and kept for the life of the program, so the returned
// reference stays valid. It includes the assigned columns, which a SELECT must deliver because
// `readRow` reads them too.
template <class Row>
const std::string& columnList() {
  static const std::string list = support::applyFields(
      [](const auto&... column) {
        std::string text;
        ((text += text.empty() ? "" : ", ", text += column.name), ...);
        return text;
      },
      Stored<Row>::kColumns);
  return list;
}

// Inserts every column but the assigned ones; a row of the same key has its
// updated columns replaced.
template <class Row>
const std::string& upsertStatement() {
  // ON CONFLICT names no columns, so the table's own uniqueness constraints decide what counts as
  // the same row; marking a column as `key` only keeps it out of the SET list. A table needs at
  // least one updated column, or the statement would end in an empty SET.
  static const std::string sql = support::applyFields(
      [](const auto&... column) {
        std::string names, values, updates;
        (appendUpsertColumn(column.name, column.write, names, values, updates), ...);
        return "INSERT INTO " + std::string(Stored<Row>::kTable) + " (" + names + ") VALUES (" + values +
               ") ON CONFLICT DO UPDATE SET " + updates;
      },
      Stored<Row>::kColumns);
  return sql;
}

// `first` is the position of the row's first column, for a SELECT that puts others before it. The
// row's columns must follow unbroken and in the order of `columns()`: with `first` at 3, a
// `DraftRow` takes `hostID` from 3 and `agentID` from 4.
template <class Row>
Row readRow(const Statement& s, int first) {
  Row row;
  support::applyFields(
      [&](const auto&... column) {
        // The comma fold runs strictly from left to right, so `index` advances in table order.
        int index = first;
        (readValue(s, index++, row.*column.member), ...);
      },
      Stored<Row>::kColumns);
  return row;
}

template <class Row>
void upsertRow(const Row& row, Database& db) {
  auto s = db.prepare(upsertStatement<Row>());
  // SQLite numbers parameters from 1, unlike result columns, so the index is raised before each
  // use. It moves only for columns that are bound: in a `MessageRow`, `sessionRowID` is skipped
  // and `hostID` becomes parameter 1.
  int index = 0;
  const auto bind = [&](const auto& column) {
    if (column.write != Write::assigned) bindValue(s, ++index, row.*column.member, column.blob);
  };
  support::applyFields([&](const auto&... column) { (bind(column), ...); }, Stored<Row>::kColumns);
  s.run();
}

// Starts from a default row, so members without a field, and those of absent optional JSON or
// coordinates, keep their defaults and are upserted as such.
template <class Row, class Record>
Row rowOf(const Record& record, std::string_view hostID) {
  Row row;
  support::applyFields([&](const auto&... column) { (column.field.toRow(record, hostID, row, column.member), ...); },
                       Stored<Row>::kColumns);
  return row;
}

// `Record` comes first because callers must name it, while `Row` is deduced. An error from a
// strict JSON field leaves through here, so no half-filled record is returned.
template <class Record, class Row>
Record recordOf(const Row& row) {
  Record record;
  support::applyFields([&](const auto&... column) { (column.field.toRecord(row, column.member, record), ...); },
                       Stored<Row>::kColumns);
  return record;
}

// The row whose key columns `find` names, or none.
template <class Row, class... Key>
std::optional<Row> findRow(Database& db, std::string_view condition, const Key&... key) {
  // The condition becomes part of the SQL text, so it must be a literal with one `?` for each key,
  // in the same order; the key values themselves are bound.
  auto s = db.prepare("SELECT " + columnList<Row>() + " FROM " + std::string(Stored<Row>::kTable) + " WHERE " +
                      std::string(condition));
  s.bindAll(key...);
  // Only the first row is read, so the condition has to name the full key for the answer to be
  // definite.
  if (!s.step()) return std::nullopt;
  return readRow<Row>(s, 0);
}

}  // namespace
}  // namespace stored_columns

// `sessionRowID` stays unset in the new row, since the database gives it on insertion.
MessageRow MessageRow::from(const domain::ChatMessage& message, std::string_view hostID) {
  return stored_columns::rowOf<MessageRow>(message, hostID);
}
// Throws when the parts or the identity merge cannot be decoded; `search` and `searchMessages`
// convert inside a try so that they can go on to the next row.
domain::ChatMessage MessageRow::toDomain() const { return stored_columns::recordOf<domain::ChatMessage>(*this); }
const std::string& MessageRow::columns() { return stored_columns::columnList<MessageRow>(); }
MessageRow MessageRow::read(const sqlite::Statement& s, int c) { return stored_columns::readRow<MessageRow>(s, c); }
void MessageRow::upsert(sqlite::Database& db) const { stored_columns::upsertRow(*this, db); }

TurnRow TurnRow::from(const domain::ChatTurn& turn, std::string_view hostID) {
  return stored_columns::rowOf<TurnRow>(turn, hostID);
}
domain::ChatTurn TurnRow::toDomain() const { return stored_columns::recordOf<domain::ChatTurn>(*this); }
const std::string& TurnRow::columns() { return stored_columns::columnList<TurnRow>(); }
TurnRow TurnRow::read(const sqlite::Statement& s, int c) { return stored_columns::readRow<TurnRow>(s, c); }
void TurnRow::upsert(sqlite::Database& db) const { stored_columns::upsertRow(*this, db); }

PermissionRow PermissionRow::from(const domain::PermissionRequest& request, std::string_view hostID) {
  return stored_columns::rowOf<PermissionRow>(request, hostID);
}
domain::PermissionRequest PermissionRow::toDomain() const {
  return stored_columns::recordOf<domain::PermissionRequest>(*this);
}
const std::string& PermissionRow::columns() { return stored_columns::columnList<PermissionRow>(); }
PermissionRow PermissionRow::read(const sqlite::Statement& s, int c) {
  return stored_columns::readRow<PermissionRow>(s, c);
}
void PermissionRow::upsert(sqlite::Database& db) const { stored_columns::upsertRow(*this, db); }

AgentRow AgentRow::from(const domain::AgentSummary& agent, std::string_view hostID) {
  return stored_columns::rowOf<AgentRow>(agent, hostID);
}
domain::AgentSummary AgentRow::toDomain() const { return stored_columns::recordOf<domain::AgentSummary>(*this); }
const std::string& AgentRow::columns() { return stored_columns::columnList<AgentRow>(); }
AgentRow AgentRow::read(const sqlite::Statement& s, int c) { return stored_columns::readRow<AgentRow>(s, c); }
void AgentRow::upsert(sqlite::Database& db) const { stored_columns::upsertRow(*this, db); }
// Matches both key columns of the agent's table. No row gives an empty optional, which
// `cachedAgents` skips and `exportTranscript` answers with the agent ID as title.
std::optional<AgentRow> AgentRow::find(sqlite::Database& db, std::string_view hostID, std::string_view id) {
  return stored_columns::findRow<AgentRow>(db, "hostID = ? AND id = ?", hostID, id);
}

void CursorRow::upsert(sqlite::Database& db) const { stored_columns::upsertRow(*this, db); }

const std::string& ConversationStateRow::columns() { return stored_columns::columnList<ConversationStateRow>(); }
ConversationStateRow ConversationStateRow::read(const sqlite::Statement& s, int c) {
  return stored_columns::readRow<ConversationStateRow>(s, c);
}
void ConversationStateRow::upsert(sqlite::Database& db) const { stored_columns::upsertRow(*this, db); }
// An empty result means that nothing was stored for the thread, which differs from a stored row
// whose fields are all at their defaults.
std::optional<ConversationStateRow> ConversationStateRow::find(sqlite::Database& db, std::string_view hostID,
                                                               std::string_view agentID) {
  return stored_columns::findRow<ConversationStateRow>(db, "hostID = ? AND agentID = ?", hostID, agentID);
}

void ReadMarkerRow::upsert(sqlite::Database& db) const { stored_columns::upsertRow(*this, db); }

const std::string& DraftRow::columns() { return stored_columns::columnList<DraftRow>(); }
DraftRow DraftRow::read(const sqlite::Statement& s, int c) { return stored_columns::readRow<DraftRow>(s, c); }
void DraftRow::upsert(sqlite::Database& db) const { stored_columns::upsertRow(*this, db); }
std::optional<DraftRow> DraftRow::find(sqlite::Database& db, std::string_view hostID, std::string_view agentID) {
  return stored_columns::findRow<DraftRow>(db, "hostID = ? AND agentID = ?", hostID, agentID);
}
// Tests whether the optional columns are present, not what they hold: an attachments text of `[]`
// makes the draft non-empty. The revision and the update time do not count.
bool DraftRow::isEmpty() const { return text.empty() && !attachmentsJSON && !answerTarget && !annotations; }

const std::string& PendingCommandRow::columns() { return stored_columns::columnList<PendingCommandRow>(); }
PendingCommandRow PendingCommandRow::read(const sqlite::Statement& s, int c) {
  return stored_columns::readRow<PendingCommandRow>(s, c);
}
void PendingCommandRow::upsert(sqlite::Database& db) const { stored_columns::upsertRow(*this, db); }

}  // namespace varn::session
