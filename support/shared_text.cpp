#include "support/shared_text.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <ostream>

namespace varn::support {

// The bytes follow the buffer's header in one block, so a reader that comes
// to the header finds them beside it.
struct SharedText::Buffer {
  explicit Buffer(std::size_t capacity) : capacity(capacity) {}
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
  const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }

  const std::size_t capacity;
  // The end of the longest text written; only a text ending here may extend
  // the buffer, and it claims the room before it writes.
  std::atomic<std::size_t> used{0};
};

namespace {
// A new buffer for a text that grows: room for as much again, at least this.
constexpr std::size_t kMinimumRoom = 64;
}  // namespace

SharedText SharedText::copied(std::string_view head, std::string_view tail, std::size_t room) {
  const std::size_t size = head.size() + tail.size();
  if (size == 0) return {};
  const std::size_t capacity = size + room;
  static_assert(alignof(Buffer) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
  void* block = ::operator new(sizeof(Buffer) + capacity);
  std::shared_ptr<Buffer> buffer(new (block) Buffer(capacity), [](Buffer* held) {
    held->~Buffer();
    ::operator delete(held);
  });
  if (!head.empty()) std::memcpy(buffer->bytes(), head.data(), head.size());
  if (!tail.empty()) std::memcpy(buffer->bytes() + head.size(), tail.data(), tail.size());
  buffer->used.store(size, std::memory_order_relaxed);
  return SharedText(std::move(buffer), size);
}

SharedText::SharedText(std::string_view text) : SharedText(copied(text, {}, 0)) {}

const char* SharedText::data() const { return buffer_ ? buffer_->bytes() : ""; }

SharedText SharedText::prefix(std::size_t count) const {
  if (count >= size_) return *this;
  if (count == 0) return {};
  return SharedText(buffer_, count);
}

SharedText SharedText::appending(std::string_view more) const {
  if (more.empty()) return *this;
  if (buffer_ && more.size() <= buffer_->capacity - size_) {
    std::size_t expected = size_;
    if (buffer_->used.compare_exchange_strong(expected, size_ + more.size(), std::memory_order_acq_rel)) {
      std::memcpy(buffer_->bytes() + size_, more.data(), more.size());
      return SharedText(buffer_, size_ + more.size());
    }
  }
  const std::size_t size = size_ + more.size();
  return copied(view(), more, std::max(size, kMinimumRoom));
}

SharedText SharedText::extendedTo(std::string_view text) const {
  if (text.size() >= size_ && text.substr(0, size_) == view()) return appending(text.substr(size_));
  return SharedText(text);
}

bool SharedText::isPrefixOf(const SharedText& other) const {
  if (size_ > other.size_) return false;
  if (size_ == 0 || sharesBufferWith(other)) return true;
  return other.view().substr(0, size_) == view();
}

bool operator==(const SharedText& a, const SharedText& b) {
  if (a.size_ != b.size_) return false;
  if (a.size_ == 0 || a.sharesBufferWith(b)) return true;
  return a.view() == b.view();
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.view(); }

}  // namespace varn::support
