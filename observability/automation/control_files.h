#pragma once
// The few file steps of the automation channel and the release gate that the
// file system of observability/file_system.h does not already offer.

#include <string>
#include <string_view>
#include <system_error>

namespace varn::observability::control_files {

// Whether anything (a link included, not followed) stands at `path`.
bool itemExists(const std::string& path);
// Whether `path` is a real directory (not a link) of the effective user that
// no one else may enter: group and others have no permission bits. When it
// is not: the error of looking at it, `not_a_directory`, or
// `permission_denied` (another user's, or open to others).
std::error_code checkPrivateDirectory(const std::string& path);
// Deletes whatever stands at `path` that is not a directory (a link is
// deleted, not followed; a failure is ignored), then makes `path` a private
// directory (observability's `ensurePrivateDirectory`). The error when it is
// not one afterwards.
std::error_code preparePrivateDirectory(const std::string& path);
// Deletes the file (or link) at `path`.
std::error_code removeFile(const std::string& path);
// Appends `bytes` to the regular file at `path`, not following a link there,
// or writes them as the whole file, atomically, when nothing is there.
std::error_code appendOrCreate(const std::string& path, std::string_view bytes);

}  // namespace varn::observability::control_files
