#pragma once
// The text rules of the thinking card: the one-line title of a thinking text
// (its latest bold heading line, else its first sentence), the text cut into
// titled sections at its heading lines, and the card's open state. Pure
// functions; any thread.
//
// A bold-only line (trimmed of white space) starts and ends with "**" (or,
// tried second, "__"), is longer than the two markers, and holds between them
// a text that is not blank and has no marker of its own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::timeline::ThinkingSupport {

struct FSM {
  bool isOpen = false;
  bool manualLock = false;  // the user toggled the card at least once
  bool isStreaming = false;

  // Takes the streaming state; the open state is the user's alone.
  void setStreaming(bool streaming) {
    if (isStreaming != streaming) isStreaming = streaming;
  }
  void userToggled() {
    manualLock = true;
    isOpen = !isOpen;
  }
  friend bool operator==(const FSM&, const FSM&) = default;
};

struct Section {
  std::optional<std::string> title;  // none for text before the first heading
  std::string body;
  friend bool operator==(const Section&, const Section&) = default;
};

bool isBoldOnly(std::string_view trimmedLine);

// None while the text offers no usable title. While streaming, the last line
// may still grow: it is never taken as a heading, and a sentence is taken from
// it only once it has ended.
std::optional<std::string> title(std::string_view text, bool isStreaming);

// Never empty: a text without any line gives one untitled, empty section.
std::vector<Section> sections(std::string_view text);

}  // namespace varn::timeline::ThinkingSupport
