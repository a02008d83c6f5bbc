#pragma once
// Private to renderer/: the revealed prefix of a streamed text.

#include <cstddef>
#include <string>
#include <string_view>

#include "support/shared_text.h"

namespace varn::renderer {

// The first `count` bytes of `text` (all of it when `count` is not smaller).
// When the cut falls inside a multi-byte character, the bytes of that
// character before the cut become one U+FFFD. The bytes before it are kept as
// they are.
std::string utf8Prefix(std::string_view text, std::size_t count);
// The same cut of a shared text: a prefix sharing its bytes, unless the cut
// falls inside a character.
support::SharedText utf8Prefix(const support::SharedText& text, std::size_t count);

}  // namespace varn::renderer
