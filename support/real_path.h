#pragma once
// Paths resolved against the file system (support/path.h works on the text
// alone): the real path of an existing file, and the canonical form of a
// directory path that may not exist yet.

#include <optional>
#include <string>
#include <string_view>

namespace varn::support {

// The canonical path of an existing file: symbolic links, "." and ".."
// resolved by the system (realpath). None when the path does not exist,
// cannot be resolved or holds a NUL character.
std::optional<std::string> realPath(const std::string& path);

// The canonical form of a directory path: symbolic links resolved, the path
// standardised, a trailing "/" dropped; a missing path resolves its longest
// existing prefix and keeps the rest; a relative path is left unchanged.
std::string canonicalPath(std::string_view path);

}  // namespace varn::support
