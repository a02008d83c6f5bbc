#pragma once
// herdr's inbound framing: bytes cut at every line feed, each line one JSON
// object; a line that is no JSON object (an empty one included) is dropped.
// A line longer than `maxLineBytes` is refused (`SseError::lineTooLong`, from
// the shared splitter) and the reader is spent. A plain value; no I/O.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "net/sse_parser.h"
#include "support/json_fwd.h"

namespace varn::herdr {

class HerdrLineReader {
 public:
  explicit HerdrLineReader(std::size_t maxLineBytes);
  // Hands each complete line to `onLine` (raw, for the wire tap) and each
  // JSON object among them to `onMessage`, in order.
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& onLine,
            const std::function<void(support::Json&&)>& onMessage);
  std::size_t pendingBytes() const { return splitter_.pendingBytes(); }

 private:
  net::SseLineSplitter splitter_;
};

}  // namespace varn::herdr
