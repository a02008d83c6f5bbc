// Text from a host, an agent or a user is drawn as plain characters in QML,
// checked over every QML file under ui/ and app/:
//   - a Text or a Label (whose text format reads tags as rich text unless
//     told otherwise) that shows anything but the application's own text sets
//     `textFormat: Text.PlainText`;
//   - a Qt Quick Controls item whose label the style draws as rich text (a
//     button, a menu item, a delegate, a check box, a tool tip ...) and that
//     shows such text has a contentItem of its own (PlainControlText);
//   - a combo box over a model draws its rows with a delegate of its own, a
//     dialog or a page with such a title a header of its own, and no attached
//     tool tip shows such text.
// The application's own text is a string literal, a localised text
// (`L10n.string(...)`, `qsTr(...)`), a number, or a choice (`?:`) or a
// concatenation of these. A component file whose root is one of these items
// makes a type of the same kind: its instances keep what its root sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ui/theme/tests/qml_sources.h"

namespace qml_plain_text_test {

namespace fs = std::filesystem;
using qml_sources::contentsOf;
using qml_sources::masked;
using qml_sources::qmlFiles;
using qml_sources::sourceRoot;

// One object of a QML file: its type and the properties bound at its top.
struct QmlObject {
  std::string type;
  int line = 0;
  std::map<std::string, std::string> properties;  // name: the bound expression, as written
  bool root = false;
};

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

int nesting(char c) { return c == '(' || c == '[' || c == '{' ? 1 : c == ')' || c == ']' || c == '}' ? -1 : 0; }

// Whether the masked expression is one pair of parentheses around the rest.
bool enclosed(const std::string& mask) {
  if (mask.size() < 2 || mask.front() != '(' || mask.back() != ')') return false;
  int depth = 0;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    depth += nesting(mask[i]);
    if (depth == 0) return i + 1 == mask.size();
  }
  return false;
}

// Whether `raw` (an expression without comments) is the application's own
// text (see the top).
bool isAppText(const std::string& raw) {
  std::string expression = trimmed(raw);
  std::string mask = masked(expression);
  while (enclosed(mask)) {
    expression = trimmed(expression.substr(1, expression.size() - 2));
    mask = masked(expression);
  }
  if (expression.empty()) return false;
  // A choice: both of its branches must be the application's.
  int depth = 0;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    depth += nesting(mask[i]);
    const bool choice = depth == 0 && mask[i] == '?' && (i + 1 == mask.size() || (mask[i + 1] != '?' && mask[i + 1] != '.')) &&
                        (i == 0 || mask[i - 1] != '?');
    if (!choice) continue;
    int inner = 0;
    for (std::size_t j = i + 1; j < mask.size(); ++j) {
      depth += nesting(mask[j]);
      if (depth != 0) continue;
      if (mask[j] == '?') ++inner;
      if (mask[j] == ':' && inner-- == 0) {
        return isAppText(expression.substr(i + 1, j - i - 1)) && isAppText(expression.substr(j + 1));
      }
    }
    return false;
  }
  // A concatenation: every part must be.
  std::vector<std::string> parts;
  std::size_t start = 0;
  depth = 0;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    depth += nesting(mask[i]);
    if (depth == 0 && mask[i] == '+') {
      parts.push_back(expression.substr(start, i - start));
      start = i + 1;
    }
  }
  if (!parts.empty()) {
    parts.push_back(expression.substr(start));
    return std::all_of(parts.begin(), parts.end(), [](const std::string& part) { return isAppText(part); });
  }
  static const std::regex literal(R"(^("([^"\\]|\\.)*"|'([^'\\]|\\.)*'|-?[0-9][0-9.]*)$)");
  static const std::regex localised(R"(^(L10n\.string|qsTr|qsTrId)\s*\()");
  if (std::regex_match(expression, literal)) return true;
  if (!std::regex_search(expression, localised)) return false;
  // One call, not a call on its result (`L10n.string(a).arg(b)`).
  depth = 0;
  for (std::size_t i = mask.find('('); i < mask.size(); ++i) {
    depth += nesting(mask[i]);
    if (depth == 0) return i + 1 == mask.size();
  }
  return false;
}

// The objects of one QML file, in the order they open.
std::vector<QmlObject> objectsOf(const std::string& file) {
  const std::string source = masked(file, true);
  const std::string mask = masked(file);
  std::vector<QmlObject> objects;
  static const std::regex opening(R"((^|[^\w.])((?:[A-Z]\w*\.)?[A-Z]\w*)\s*\{)");
  static const std::regex binding(R"(^\s*([A-Za-z_][\w.]*)\s*:([\s\S]*)$)");
  static const std::regex declaration(
      R"(^\s*((property|required|readonly|default|signal|function|enum|component|import|pragma)\b|[a-z]\w*\s*\{))");
  static const std::regex child(R"(^\s*[A-Z])");
  std::size_t rootEnd = 0;
  for (auto it = std::sregex_iterator(mask.begin(), mask.end(), opening); it != std::sregex_iterator(); ++it) {
    const auto& match = *it;
    std::string type = match[2];
    if (const auto dot = type.rfind('.'); dot != std::string::npos) type = type.substr(dot + 1);
    const std::size_t open = static_cast<std::size_t>(match.position(0) + match.length(0) - 1);
    std::size_t close = open;
    for (int depth = 0; close < mask.size(); ++close) {
      if (mask[close] == '{') ++depth;
      if (mask[close] == '}' && --depth == 0) break;
    }
    QmlObject object;
    object.type = type;
    object.line = static_cast<int>(std::count(source.begin(), source.begin() + static_cast<long>(open), '\n')) + 1;
    object.root = objects.empty() || open > rootEnd;
    if (object.root) rootEnd = close;
    // The statements at the object's top: split at line ends and semicolons
    // outside brackets; a line that is no binding, declaration or child
    // object goes on the binding before it.
    std::string* last = nullptr;
    int depth = 0;
    std::size_t start = open + 1;
    for (std::size_t i = open + 1; i <= close && i < mask.size(); ++i) {
      const char c = mask[i];
      if (i < close) depth += nesting(c);
      if (!(depth == 0 && (c == '\n' || c == ';')) && i != close) continue;
      const std::string statement = source.substr(start, i - start);
      const std::string statementMask = mask.substr(start, i - start);
      start = i + 1;
      if (trimmed(statementMask).empty()) continue;
      std::smatch bound;
      if (std::regex_match(statementMask, bound, binding)) {
        const std::string name = bound[1];
        const std::size_t at = static_cast<std::size_t>(bound.position(2));
        last = &(object.properties[name] = statement.substr(at));
      } else if (std::regex_search(statementMask, declaration) || std::regex_search(statementMask, child)) {
        last = nullptr;
      } else if (last) {
        *last += "\n" + statement;
      }
    }
    objects.push_back(std::move(object));
  }
  return objects;
}

// The items whose label a style draws from their `text` as rich text.
const std::set<std::string>& labelledControls() {
  static const std::set<std::string> types{
      "AbstractButton", "Button",        "ToolButton",     "RoundButton",    "DelayButton",   "TabButton",
      "CheckBox",       "RadioButton",   "Switch",         "MenuItem",       "MenuBarItem",   "ItemDelegate",
      "CheckDelegate",  "RadioDelegate", "SwitchDelegate", "SwipeDelegate",  "ToolTip"};
  return types;
}

// What a file's problems are: one line each.
using Findings = std::vector<std::string>;

// Checks the objects of all files: `components` maps a file's type name to
// its root (the kind it is made of and what the root binds).
Findings check(const std::map<std::string, std::vector<QmlObject>>& files) {
  std::map<std::string, const QmlObject*> components;
  for (const auto& [name, objects] : files) {
    if (!objects.empty()) components[fs::path(name).stem().string()] = &objects.front();
  }
  // The built-in kind of a type and what its component roots bind, through
  // any chain of components.
  const auto resolve = [&](const std::string& type, std::map<std::string, std::string>& inherited) {
    std::string kind = type;
    std::set<std::string> seen;
    while (components.contains(kind) && seen.insert(kind).second) {
      const QmlObject* root = components.at(kind);
      for (const auto& [property, value] : root->properties) inherited.try_emplace(property, value);
      kind = root->type;
    }
    return kind;
  };
  Findings findings;
  for (const auto& [name, objects] : files) {
    for (const QmlObject& object : objects) {
      std::map<std::string, std::string> properties = object.properties;
      const std::string kind = resolve(object.type, properties);
      const auto has = [&](const char* property) { return properties.contains(property); };
      // What an object shows is told where it is bound: a component's root
      // binding at its own file, not at each of its instances.
      const auto outside = [&](const char* property) {
        return object.properties.contains(property) && !isAppText(properties.at(property));
      };
      const std::string where = name + ":" + std::to_string(object.line) + ": " + object.type;
      if ((kind == "Text" || kind == "Label") && outside("text")) {
        const std::string format = has("textFormat") ? trimmed(properties.at("textFormat")) : "";
        if (format != "Text.PlainText" && format != "Label.PlainText") {
          findings.push_back(where + " shows " + trimmed(properties.at("text")) + " without textFormat: Text.PlainText");
        }
      }
      if (labelledControls().contains(kind) && outside("text") && !has("contentItem")) {
        findings.push_back(where + " shows " + trimmed(properties.at("text")) +
                           " in the style's rich-text label: give it contentItem: PlainControlText {}");
      }
      if (outside("ToolTip.text")) {
        findings.push_back(where + "'s attached tool tip shows " + trimmed(properties.at("ToolTip.text")) +
                           " as rich text: use a ToolTip with a plain contentItem");
      }
      if (kind == "ComboBox" && has("model") && !has("delegate")) {
        findings.push_back(where + " draws its model's rows with the style's rich-text delegate");
      }
      if ((kind == "Dialog" || kind == "Page") && outside("title") && !has("header")) {
        findings.push_back(where + " shows its title " + trimmed(properties.at("title")) + " in a rich-text header");
      }
    }
  }
  return findings;
}

Findings checkSources(const std::map<std::string, std::string>& sources) {
  std::map<std::string, std::vector<QmlObject>> files;
  for (const auto& [name, source] : sources) files[name] = objectsOf(source);
  return check(files);
}

TEST(QmlPlainText, AppTextIsLiteralsLocalisedTextsAndTheirChoices) {
  struct Case {
    const char* expression;
    bool app;
  };
  const Case cases[] = {
      {R"js("Cancel")js", true},
      {R"js('a: {b}')js", true},
      {"42", true},
      {R"js(L10n.string("common.retry"))js", true},
      {R"js(L10n.string(modelData.textKey))js", true},
      {R"js(root.busy ? "" : L10n.string("common.create"))js", true},
      {R"js(a ? L10n.string("x") : b ? "y" : "z")js", true},
      {R"js("(" + L10n.string("x") + ")")js", true},
      {R"js((L10n.string("x")))js", true},
      {"modelData.title", false},
      {R"js(modelData.detail.length > 0 ? modelData.title + "\n" + modelData.detail : modelData.title)js", false},
      {R"js(root.model ? root.model.copyLabel : "")js", false},
      {R"js(L10n.string("x") + modelData.title)js", false},
      {R"js(L10n.format("x", [modelData.name]))js", false},
      {R"js(L10n.string("x").arg(modelData.name))js", false},
      {R"js(a ? "x" : modelData.title)js", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isAppText(c.expression), c.app) << c.expression;
}

TEST(QmlPlainText, RefusesOutsideTextInRichTextLabels) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::size_t findings;
  };
  const Case cases[] = {
      {"a menu item over a model's title",
       {{"Menu.qml", "Menu {\n  Instantiator {\n    delegate: MenuItem {\n      required property var modelData\n"
                     "      text: modelData.title\n      onTriggered: chosen(modelData.id)\n    }\n  }\n}\n"}},
       1},
      {"the same item with a plain label",
       {{"Menu.qml", "Menu {\n  MenuItem {\n    text: modelData.title\n    contentItem: PlainControlText {}\n  }\n}\n"}},
       0},
      {"a button with a localised text and one whose text goes on the next line",
       {{"Buttons.qml", "Row {\n  Button { text: L10n.string(\"common.retry\") }\n"
                        "  Button {\n    text: root.ready\n          ? L10n.string(\"a\")\n          : root.name\n  }\n}\n"}},
       1},
      {"texts: plain, auto, in a comment, and braces inside strings",
       {{"Texts.qml", "Column {\n  Text { text: modelData.name; textFormat: Text.PlainText }\n"
                      "  Text { text: \"{ not: an object }\" }\n  // Text { text: modelData.name }\n"
                      "  Label {\n    text: modelData.name\n  }\n}\n"}},
       1},
      {"a component made of a button, used with outside text; and one with its own label",
       {{"Pill.qml", "ToolButton {\n  flat: true\n}\n"},
        {"PlainPill.qml", "ToolButton {\n  contentItem: PlainControlText {}\n}\n"},
        {"Bar.qml", "Row {\n  Pill { text: modelData.title }\n  PlainPill { text: modelData.title }\n}\n"}},
       1},
      {"a tool tip, a combo box and a dialog",
       {{"Misc.qml", "Item {\n  ToolTip.text: modelData.hint\n  ComboBox { model: root.titles }\n"
                     "  Dialog { title: modelData.name }\n  Dialog { title: L10n.string(\"x\") }\n}\n"}},
       3},
  };
  for (const Case& c : cases) EXPECT_EQ(checkSources(c.files).size(), c.findings) << c.what;
}

TEST(QmlPlainText, EveryQmlFileDrawsOutsideTextAsPlainCharacters) {
  const fs::path root = sourceRoot();
  ASSERT_FALSE(root.empty()) << "VARN_SOURCE_DIR is not set";
  std::map<std::string, std::vector<QmlObject>> files;
  std::size_t controls = 0;
  for (const fs::path& file : qmlFiles(root)) {
    auto objects = objectsOf(contentsOf(file));
    for (const QmlObject& object : objects) controls += labelledControls().contains(object.type) ? 1 : 0;
    files[fs::relative(file, root).generic_string()] = std::move(objects);
  }
  ASSERT_GT(files.size(), 100u);
  ASSERT_GT(controls, 20u);
  for (const std::string& finding : check(files)) ADD_FAILURE() << finding;
}

}  // namespace qml_plain_text_test
