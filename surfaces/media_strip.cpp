/*
 * Copies the audio and video packets of a movie into a new QuickTime file without decoding them,
 * and reads a movie's length. Both public calls run on one shared serial queue and open the file
 * through openMovie. For a copy, the source must hold a usable stream and the destination must be
 * free before remux writes header, packets and trailer, in that order.
 */
#include "surfaces/media_strip.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/display.h>
}

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "history-images/work_queue.h"
#include "support/error.h"
#include "surfaces/file_io.h"

namespace varn::surfaces::media_strip {

namespace {

// One queue for the whole process, made on first use, so copies and duration reads run one after
// another.
history_images::WorkQueue& mediaQueue() {
  static history_images::WorkQueue queue("varn.attachments.media", 1);
  return queue;
}

struct InputCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct OutputCloser {
  void operator()(AVFormatContext* context) const {
    if (context == nullptr) return;
    // A remux that reached its end has closed pb already and left it null; this closes the file
    // after an early return.
    if (context->pb != nullptr) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

// A movie opened by the QuickTime/MP4 demuxer only; none otherwise.
Input openMovie(const std::filesystem::path& path) {
  av_log_set_level(AV_LOG_QUIET);
  const AVInputFormat* mov = av_find_input_format("mov");
  AVFormatContext* context = nullptr;
  // avformat_open_input frees the context itself on failure, so Input takes ownership only
  // afterwards.
  if (avformat_open_input(&context, path.c_str(), mov, nullptr) != 0) return nullptr;
  Input input(context);
  if (avformat_find_stream_info(context, nullptr) < 0) return nullptr;
  return input;
}

bool isMedia(const AVStream* stream) {
  const AVMediaType type = stream->codecpar->codec_type;
  return type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
}

// The remux; false when any step failed.
bool remux(AVFormatContext* input, const std::filesystem::path& destination) {
  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, nullptr, "mov", destination.c_str()) < 0 || raw == nullptr) return false;
  Output output(raw);
  output->flags |= AVFMT_FLAG_BITEXACT;  // no encoder name written
  std::vector<int> mapping(input->nb_streams, -1);
  int next = 0;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* in = input->streams[i];
    if (!isMedia(in)) continue;
    AVStream* out = avformat_new_stream(output.get(), nullptr);
    if (out == nullptr || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) return false;
    // Zero lets the QuickTime muxer choose a tag; the one from the source container may not be
    // valid here.
    out->codecpar->codec_tag = 0;
    out->time_base = in->time_base;
    // The orientation is playback, not identity: kept.
    std::size_t size = 0;
    if (const uint8_t* matrix = av_stream_get_side_data(in, AV_PKT_DATA_DISPLAYMATRIX, &size); matrix && size > 0) {
      uint8_t* copy = av_stream_new_side_data(out, AV_PKT_DATA_DISPLAYMATRIX, size);
      if (copy == nullptr) return false;
      std::memcpy(copy, matrix, size);
    }
    // Kept streams are numbered without gaps: video, data, audio map to 0, -1, 1, and packets of
    // the -1 stream are dropped below.
    mapping[i] = next++;
  }
  if (next == 0) return false;
  if (avio_open(&output->pb, destination.c_str(), AVIO_FLAG_WRITE) < 0) return false;
  if (avformat_write_header(output.get(), nullptr) < 0) return false;
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) return false;
  bool ok = true;
  while (true) {
    const int read = av_read_frame(input, packet);
    if (read == AVERROR_EOF) break;
    if (read < 0) {
      ok = false;
      break;
    }
    const int target = packet->stream_index >= 0 && static_cast<unsigned>(packet->stream_index) < mapping.size()
                           ? mapping[packet->stream_index]
                           : -1;
    if (target < 0) {
      av_packet_unref(packet);
      continue;
    }
    // The muxer may change a stream's time base when the header is written, so it is read here,
    // after that. A timestamp of 1001 in 1/30000 becomes 3003 in 1/90000.
    av_packet_rescale_ts(packet, input->streams[packet->stream_index]->time_base, output->streams[target]->time_base);
    packet->stream_index = target;
    packet->pos = -1;
    // Takes over the packet's data and leaves the packet blank, so only skipped packets need an
    // unref.
    if (av_interleaved_write_frame(output.get(), packet) < 0) {
      ok = false;
      break;
    }
  }
  av_packet_free(&packet);
  if (av_write_trailer(output.get()) < 0) ok = false;
  // Closing flushes buffered bytes, so a write error such as a full disk may first show here.
  if (avio_closep(&output->pb) < 0) ok = false;
  return ok;
}

}  // namespace

support::Task<void> stripVideoMetadata(std::filesystem::path source, std::filesystem::path destination) {
  co_await mediaQueue().perform([&] {
    Input input = openMovie(source);
    bool playable = false;
    if (input) {
      for (unsigned i = 0; i < input->nb_streams; ++i) playable = playable || isMedia(input->streams[i]);
    }
    if (!playable) support::raise(StripError::unsupportedVideo, source.filename().string());
    std::error_code error;
    // Checked before anything is written, so that the clean-up below does not delete a file that
    // was there before.
    if (std::filesystem::exists(destination, error)) support::raise(StripError::exportFailed, "destination exists");
    if (!remux(input.get(), destination)) {
      file_io::removeQuietly(destination);
      support::raise(StripError::exportFailed, destination.filename().string());
    }
  });
}

support::Task<std::optional<double>> videoDurationSeconds(std::filesystem::path movie) {
  co_return co_await mediaQueue().perform([&]() -> std::optional<double> {
    Input input = openMovie(movie);
    if (!input || input->duration == AV_NOPTS_VALUE || input->duration <= 0) return std::nullopt;
    // FFmpeg counts the duration in millionths of a second: 2,500,000 gives 2.5.
    const double seconds = static_cast<double>(input->duration) / AV_TIME_BASE;
    if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
    return seconds;
  });
}

}  // namespace varn::surfaces::media_strip
