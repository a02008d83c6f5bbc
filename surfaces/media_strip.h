#pragma once
// Videos made ready to send: the movie copied again into a QuickTime file
// without re-encoding (FFmpeg's libavformat remuxes its audio and video
// streams) and without user-identifying metadata (no container, stream or
// chapter metadata is copied; the display orientation is kept), and a
// movie's duration.
//
// Only the QuickTime/MP4 demuxer reads the source, which is untrusted. A
// failed export deletes what it wrote at the destination, so no partial copy
// is ever left.
//
// Thread-safety: stateless; the work runs on a serial queue of its own and
// the caller's task resumes on its executor.

#include <filesystem>
#include <optional>

#include "support/enum_names.h"
#include "support/task.h"

namespace varn::surfaces {

// unsupportedVideo: the file cannot be opened as a movie or holds no audio or
// video stream; exportFailed: the copy could not be written to its end.
VARN_ENUM(StripError, unsupportedVideo, exportFailed)

namespace media_strip {

// `destination` must not exist yet.
support::Task<void> stripVideoMetadata(std::filesystem::path source, std::filesystem::path destination);
// Seconds when finite and above 0; none otherwise or when unreadable.
support::Task<std::optional<double>> videoDurationSeconds(std::filesystem::path movie);

}  // namespace media_strip
}  // namespace varn::surfaces
