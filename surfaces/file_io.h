#pragma once
// File primitives the stores of this library share (private to surfaces/).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "support/bytes.h"

namespace varn::surfaces::file_io {

// Writes `bytes` to a new private file (0600) in `folder` whose name starts
// with `prefix`, synced to disk; answers its path. Throws
// std::filesystem::filesystem_error (a full disk is ENOSPC); a failed write
// leaves no file behind.
std::filesystem::path writeTemporary(const std::filesystem::path& folder, std::string_view prefix,
                                     support::ByteView bytes);
// Writes `bytes` to `path` atomically: a temporary file beside it, then a
// rename over it.
void writeAtomically(const std::filesystem::path& path, support::ByteView bytes);
// The whole file; none when it cannot be opened or read.
std::optional<support::Bytes> read(const std::filesystem::path& path);
// Deletes the file when it exists; failures are ignored (best effort).
void removeQuietly(const std::filesystem::path& path) noexcept;

}  // namespace varn::surfaces::file_io
