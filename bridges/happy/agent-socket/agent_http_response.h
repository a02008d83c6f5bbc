#pragma once
// HTTP/1.1 responses of the Happy agent daemon, cut out of the byte chunks
// its socket delivers: `AgentHTTPHeadParser` collects and parses the head,
// `AgentBodyDecoder` delimits the body (a declared length, chunked transfer
// coding, or everything up to the close).
//
//   AgentHTTPHeadParser head;
//   std::optional<std::string> rest = head.feed(chunk);      // none while the head is incomplete
//   AgentBodyDecoder body(head.head()->headers);
//   for (std::string& segment : body.feed(*rest)) ...;       // body.done() once complete
//
// Bounds: a head that grows past `kMaxHeadBytes` without its blank line, a
// chunk size line past `kMaxSizeLineBytes`, and a chunk larger than
// `kMaxChunkBytes` are refused: the parser throws the bridge error
// `malformed` ("response head too large"), the decoder marks itself
// `malformed()`. A chunk size that does not read as a hexadecimal number, or
// a negative one, is malformed too (it never ends the body as complete).
// Otherwise they never fail: a bad status line gives status 0, a header line
// without a colon is skipped, a bad length falls back to reading until close.
//
// Plain values owned by the one task that reads a connection; no locks, no I/O.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varn::happy {

class AgentHTTPHeadParser {
 public:
  static constexpr std::size_t kMaxHeadBytes = 64 * 1024;

  struct Head {
    int status = 0;
    std::string reason;
    std::map<std::string, std::string> headers;  // lower-cased names; a later line wins
    friend bool operator==(const Head&, const Head&) = default;
  };

  // The next chunk: nothing while the head is incomplete, then the bytes that
  // follow it (possibly none); once the head is known, every later chunk
  // unchanged. Throws `malformed` "response head too large".
  std::optional<std::string> feed(std::string_view chunk);
  const std::optional<Head>& head() const noexcept { return head_; }

  // The first occurrence of `pattern` in `data` as [begin, end); none for an
  // empty or longer pattern.
  static std::optional<std::pair<std::size_t, std::size_t>> find(std::string_view pattern, std::string_view data,
                                                                 std::size_t from = 0);
  // Parses a complete head text (without its blank line).
  static Head parse(std::string_view text);

 private:
  std::string buffer_;
  std::optional<Head> head_;
};

class AgentBodyDecoder {
 public:
  static constexpr std::size_t kMaxSizeLineBytes = 4 * 1024;
  static constexpr std::int64_t kMaxChunkBytes = 16 * 1024 * 1024;

  enum class Mode { contentLength, chunked, untilClose };

  explicit AgentBodyDecoder(const std::map<std::string, std::string>& headers);

  // The body segments `run` completes, in order. Nothing once done (the bytes
  // are dropped). In chunked mode a chunk is given only whole.
  std::vector<std::string> feed(std::string_view run);

  Mode mode() const noexcept { return mode_; }
  std::int64_t declaredLength() const noexcept { return declared_; }
  bool done() const noexcept { return done_; }
  // A chunked body whose framing could not be read; `done()` is set too.
  bool malformed() const noexcept { return malformed_; }

 private:
  void fail();

  Mode mode_ = Mode::untilClose;
  std::int64_t declared_ = 0;
  std::int64_t received_ = 0;
  std::string pending_;
  std::int64_t chunkRemaining_ = 0;
  bool expectingSizeLine_ = true;
  bool done_ = false;
  bool malformed_ = false;
};

}  // namespace varn::happy
