#pragma once
// What the tests over the QML sources share: the files under ui/ and app/,
// their text, the text with its comments (and string contents) masked, and
// the string literals a binding of a type is given.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace qml_sources {

// The file with comments blanked and, unless `keepStrings`, string contents
// replaced by 'x', byte for byte, so that braces, colons and operators inside
// them count for nothing and an offset in the mask is one in the file.
inline std::string masked(const std::string& source, bool keepStrings = false) {
  std::string out = source;
  for (std::size_t i = 0; i < out.size();) {
    if (out.compare(i, 2, "//") == 0) {
      while (i < out.size() && out[i] != '\n') out[i++] = ' ';
    } else if (out.compare(i, 2, "/*") == 0) {
      const std::size_t end = out.find("*/", i + 2);
      const std::size_t stop = end == std::string::npos ? out.size() : end + 2;
      for (; i < stop; ++i) {
        if (out[i] != '\n') out[i] = ' ';
      }
    } else if (out[i] == '"' || out[i] == '\'' || out[i] == '`') {
      const char quote = out[i++];
      for (; i < out.size() && out[i] != quote; ++i) {
        const bool escape = out[i] == '\\' && i + 1 < out.size();
        if (!keepStrings) out[i] = 'x';
        if (escape && !keepStrings) out[i + 1] = 'x';
        if (escape) ++i;
      }
      ++i;
    } else {
      ++i;
    }
  }
  return out;
}

inline std::filesystem::path sourceRoot() {
  const char* root = std::getenv("VARN_SOURCE_DIR");
  return root ? std::filesystem::path(root) : std::filesystem::path();
}

// Every .qml file under ui/ and app/, build trees and hidden folders aside.
inline std::vector<std::filesystem::path> qmlFiles(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const char* wing : {"ui", "app"}) {
    for (auto it = fs::recursive_directory_iterator(root / wing); it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().filename().string();
      if (it->is_directory() && (name == "build" || name.starts_with("."))) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file() && it->path().extension() == ".qml") files.push_back(it->path());
    }
  }
  return files;
}

// The names a binding can take, read from the text of a QML file: the string
// literals of every `property:` written directly in a `type { ... }` (not
// those of its children, nor those it is compared with, as in
// `state === "done" ? ... : ...`).
inline std::vector<std::string> bindingLiterals(const std::string& qml, const std::string& type,
                                                const std::string& property) {
  std::vector<std::string> names;
  const std::regex opening("\\b" + type + "\\s*\\{");
  for (auto it = std::sregex_iterator(qml.begin(), qml.end(), opening); it != std::sregex_iterator(); ++it) {
    std::size_t at = static_cast<std::size_t>(it->position() + it->length());
    int depth = 1;
    bool statementStart = true;
    while (at < qml.size() && depth > 0) {
      const char c = qml[at];
      if (c == '"') {
        at = qml.find('"', at + 1);
        if (at == std::string::npos) break;
        ++at;
        statementStart = false;
        continue;
      }
      if (c == '{') ++depth;
      if (c == '}') --depth;
      if (c == '{' || c == '}' || c == ';' || c == '\n') {
        statementStart = true;
        ++at;
        continue;
      }
      if (depth == 1 && statementStart && qml.compare(at, property.size(), property) == 0) {
        std::size_t colon = qml.find_first_not_of(" \t", at + property.size());
        if (colon != std::string::npos && qml[colon] == ':') {
          const std::size_t end = qml.find_first_of(";}\n", colon);
          const std::string binding = qml.substr(colon + 1, end - colon - 1);
          static const std::regex literal(R"re((===|!==|==|!=)?\s*"([^"]*)")re");
          for (auto l = std::sregex_iterator(binding.begin(), binding.end(), literal); l != std::sregex_iterator(); ++l) {
            if (!(*l)[1].matched && (*l)[2].length() > 0) names.push_back((*l)[2].str());
          }
          at = end == std::string::npos ? qml.size() : end;
          continue;
        }
      }
      if (c != ' ' && c != '\t') statementStart = false;
      ++at;
    }
  }
  return names;
}

inline std::string contentsOf(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qml_sources
