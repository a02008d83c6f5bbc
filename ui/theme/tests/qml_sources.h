#pragma once
// What the tests over the QML sources share: the files under ui/ and app/,
// their text, and the text with its comments (and string contents) masked.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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

inline std::string contentsOf(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qml_sources
