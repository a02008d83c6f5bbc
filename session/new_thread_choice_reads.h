#pragma once
// A part of `NewThreadModel`: the reads of the draft's choices. Their
// generation tells an answer whether it still belongs to the draft (each
// read begun and each abandonment moves it on); beside it, whether a read
// runs, whether that read revalidates the page shown, and whether the last
// read failed. Main-thread only, like its model; each change is told
// through `publish` only when the value differs.

#include <cstdint>
#include <functional>
#include <utility>

#include "session/new_thread_member.h"

namespace varn::session {

class NewThreadChoiceReads {
 public:
  explicit NewThreadChoiceReads(std::function<void(NewThreadMember)> publish) : publish_(std::move(publish)) {}

  std::int64_t generation() const { return generation_; }
  bool inFlight() const { return inFlight_; }
  bool revalidating() const { return revalidating_; }
  bool failed() const { return failed_; }

  // A read begins: the answers of those before it no longer apply. Answers
  // the read's generation.
  std::int64_t begin() {
    assign(generation_, generation_ + 1, NewThreadMember::generation);
    return generation_;
  }
  // The reads that run are given up: their answers no longer apply, and
  // none runs.
  void abandon() {
    begin();
    setInFlight(false);
    setRevalidating(false);
  }
  void setInFlight(bool value) { assign(inFlight_, value, NewThreadMember::choicesInFlight); }
  void setRevalidating(bool value) { assign(revalidating_, value, NewThreadMember::pageRevalidationInFlight); }
  void setFailed(bool value) { assign(failed_, value, NewThreadMember::choicesLoadFailed); }

 private:
  template <class T>
  void assign(T& field, T value, NewThreadMember member) {
    assignMember(field, std::move(value), member, publish_);
  }

  const std::function<void(NewThreadMember)> publish_;
  std::int64_t generation_ = 0;
  bool inFlight_ = false;
  bool revalidating_ = false;
  bool failed_ = false;
};

}  // namespace varn::session
