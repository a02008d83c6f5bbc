#pragma once
// Short real movies for tests, made by the ffmpeg program, and what ffprobe
// reads back from a file.

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace varn::surfaces::testing {

inline std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
  if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  return output;
}

// One second of 64 x 48 test picture and a tone, with a title, a location
// and a creation time in the container's metadata.
inline void makeMovie(const std::filesystem::path& path, double seconds = 1.0) {
  commandOutput("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=frequency=440 -t " +
                std::to_string(seconds) +
                " -c:v mpeg4 -c:a aac -metadata title=Secret -metadata location=+48.8577+002.2950/ "
                "-metadata creation_time=2024-05-01T12:00:00Z '" +
                path.string() + "' 2>&1");
}

// "codec_type=codec_name" per stream and "TAG:key=value" lines of the file.
inline std::string probe(const std::filesystem::path& path) {
  return commandOutput("ffprobe -v error -show_entries format_tags:stream_tags:stream=codec_type,codec_name,nb_frames "
                       "-of default=noprint_wrappers=1 '" +
                       path.string() + "'");
}

}  // namespace varn::surfaces::testing
