#pragma once
// Smooths the per-ecosystem capability map that discovery reports, whose
// probes can flap (a daemon restarting, a socket briefly missing): an
// ecosystem that shows up is declared at once; one that goes missing is
// withdrawn only after it has been reported missing, without a report of it
// present in between, for the whole window.
//
// Per ecosystem: unseen (no entry) → declared or withdrawn on its first
// report, at once; declared → withdrawal pending on a false report (the time
// is recorded); pending → declared on a true report, → withdrawn on a false
// report at or after `window` seconds since the recorded time (repeated false
// reports do not move it); withdrawn → declared on a true report. An ecosystem
// missing from a raw map stays as it is (a pending withdrawal keeps ageing).
// A clock that goes backwards keeps a pending ecosystem declared.
//
// A value with no lock of its own: the engine keeps one in its state record
// and applies it only inside that lock. Time is the wall time of the clock it
// is given, read once per `apply`.

#include <map>
#include <memory>

#include "connector/model/ecosystem.h"
#include "support/clock.h"
#include "support/date.h"

namespace varn::connector {

class CapsDebouncer {
 public:
  using Caps = std::map<Ecosystem, bool>;

  // Seconds a withdrawal must persist.
  static constexpr double defaultWindow = 10.0;

  CapsDebouncer(double window, std::shared_ptr<const support::Clock> clock);

  double window() const { return window_; }
  // The debounced map.
  const Caps& current() const { return caps_; }

  // Applies a raw map (ecosystems in declaration order) and returns the whole
  // debounced map, ecosystems absent from `raw` included.
  const Caps& apply(const Caps& raw);

  // Withdraws the ecosystem at once, without the window, dropping a pending
  // withdrawal (a bridge detached by the user).
  void withdrawAtOnce(Ecosystem eco);

 private:
  double window_;
  std::shared_ptr<const support::Clock> clock_;
  Caps caps_;
  std::map<Ecosystem, support::Date> withdrawalSince_;  // only while declared and last reported false
};

}  // namespace varn::connector
