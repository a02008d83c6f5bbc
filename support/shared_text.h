#pragma once
// An immutable UTF-8 text whose bytes are shared. Copies and prefixes share
// one buffer; a text extended at its end writes into the room its buffer
// still has, so a text that grows by appends (a streamed reply) costs what
// its new bytes cost, and the earlier texts keep their bytes. Two texts of
// one buffer are equal exactly when they have the same length, and one is a
// prefix of the other when it is not longer, so such questions need no byte
// compare; texts of different buffers are compared by their bytes.
//
// Thread-safe like a `std::string` that is only read: a buffer's bytes below
// any text's length never change; extending claims the room after a text
// atomically, so two texts that extend one buffer never write the same byte.

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace varn::support {

class SharedText {
 public:
  SharedText() = default;
  SharedText(std::string_view text);  // NOLINT: a text converts
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}  // NOLINT: a text converts
  SharedText(const char* text) : SharedText(std::string_view(text)) {}         // NOLINT: a text converts

  const char* data() const;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data(), size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: read as a view
  operator std::string() const { return str(); }        // NOLINT: copied out as a string
  std::string str() const { return std::string(view()); }

  // The first `count` bytes (all of them when `count` is not smaller), sharing
  // the buffer.
  SharedText prefix(std::size_t count) const;
  // This text followed by `more`. Shares this text's buffer when no other
  // text extended it past this one and it has the room; else the bytes move
  // to a new buffer with room to grow.
  SharedText appending(std::string_view more) const;
  // This text becomes `appending(more)`: a text that grows by appends keeps
  // writing into one buffer.
  SharedText& operator+=(std::string_view more) { return *this = appending(more); }
  // `text` itself, sharing this text's buffer when `text` begins with this
  // text (one compare of this text's bytes).
  SharedText extendedTo(std::string_view text) const;
  // Whether `other` begins with this text.
  bool isPrefixOf(const SharedText& other) const;
  // Whether both read one buffer (then the shorter is a prefix of the longer).
  bool sharesBufferWith(const SharedText& other) const { return buffer_ && buffer_ == other.buffer_; }

  friend bool operator==(const SharedText& a, const SharedText& b);
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == std::string_view(b); }
  friend bool operator==(const SharedText& a, const char* b) { return a.view() == std::string_view(b); }

 private:
  struct Buffer;
  SharedText(std::shared_ptr<Buffer> buffer, std::size_t size) : buffer_(std::move(buffer)), size_(size) {}
  static SharedText copied(std::string_view head, std::string_view tail, std::size_t room);

  std::shared_ptr<Buffer> buffer_;
  std::size_t size_ = 0;
};

std::ostream& operator<<(std::ostream& out, const SharedText& text);

}  // namespace varn::support
