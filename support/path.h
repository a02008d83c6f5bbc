#pragma once
// File paths as text.
//
// Every function works on the text of a path alone: nothing here touches the
// file system or follows symbolic links, so "/a/link/.." is "/a" even when
// "link" points elsewhere. A path is absolute when it begins with "/".
//
// Thread-safety: pure functions, callable from any thread (`homeDirectory`
// reads the environment and the password database).
// Failure: `standardizePath` answers no value for text that must never be used
// as a path (a NUL character, invalid UTF-8); nothing else fails or throws
// (except std::bad_alloc). Returned string_views point into the argument.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varn::support {

bool isAbsolutePath(std::string_view path);

// The standard form: "." segments dropped, ".." resolved against the segment
// before it, repeated "/" collapsed, no trailing "/" (the root stays "/").
// ".." above the root of an absolute path stays at "/"; leading ".." of a
// relative path are kept ("../a/../.." is "../.."); a relative path that
// resolves to nothing is ".". "" stays "". No value for text containing a NUL
// character or invalid UTF-8.
std::optional<std::string> standardizePath(std::string_view path);

// The final non-empty segment ("/a/b/" gives "b"); "/" for a path of only
// slashes; "" for "".
std::string_view lastPathComponent(std::string_view path);

// The path without its last component and without the slashes before it:
// "/a/b" gives "/a", "/a" and "/" give "/", "a" gives "", "a/b/" gives "a".
std::string_view deletingLastPathComponent(std::string_view path);

// `path` and `component` joined by exactly one "/" ("" + "b" is "b").
std::string appendingPathComponent(std::string_view path, std::string_view component);

// The text after the last "." of the last component, when that dot is neither
// its first nor its last character: "a.tar.gz" gives "gz", ".bashrc" and "a."
// give "".
std::string_view pathExtension(std::string_view path);

// "/" first for an absolute path, then each non-empty segment:
// "/a//b/" gives "/", "a", "b"; "a/b" gives "a", "b".
std::vector<std::string_view> pathComponents(std::string_view path);

// True when the standard form of `child` is the standard form of `parent` or
// lies below it, segment by segment ("/ab" is not inside "/a"). Both must be
// absolute, or both relative. Text only: a symbolic link below `parent` may
// still point outside it.
bool isPathInside(std::string_view child, std::string_view parent);

// The user's home directory: $HOME when it is an absolute path, else the
// password database's entry for the current user, else "".
std::string homeDirectory();

// `path` with a leading `home` written as "~" ("/home/me/x" gives "~/x",
// "/home/me" gives "~"); unchanged when it is not below `home`, or when `home`
// is empty or "/".
std::string abbreviatingHome(std::string_view path, std::string_view home);

}  // namespace varn::support
