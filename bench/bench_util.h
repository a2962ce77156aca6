// Shared timing and printing of the benchmarks: wall-clock time of one
// call, best of several, ours and the reference interleaved, and the
// result line `<operation> ours=<ns> ref=<ns> ratio=<ours/ref>`.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace bench {

// Monotonic clock in nanoseconds.
inline int64_t now_ns() {
  return int64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count());
}

// Nanoseconds one call of f takes.
template <class F>
double time_ns(F&& f) {
  const int64_t t0 = now_ns();
  f();
  return double(now_ns() - t0);
}

// Fastest of `reps` calls of f, in nanoseconds.
template <class F>
double best_ns(F&& f, int reps) {
  double best = 1e30;
  for (int r = 0; r < reps; ++r) best = std::min(best, time_ns(f));
  return best;
}

struct Timing {
  double ours, ref;
};

// Best of `rounds` rounds of best_ns(ours, reps_ours) and best_ns(ref,
// reps_ref), the two alternating so that neither gets a warmer machine.
template <class A, class B>
Timing interleaved(A&& ours, B&& ref, int reps_ours, int reps_ref, int rounds) {
  Timing t{1e30, 1e30};
  for (int r = 0; r < rounds; ++r) {
    t.ours = std::min(t.ours, best_ns(ours, reps_ours));
    t.ref = std::min(t.ref, best_ns(ref, reps_ref));
  }
  return t;
}

// Best of `reps` single runs of each, alternating; each prepare runs
// untimed before its operation.
template <class PO, class FO, class PR, class FR>
Timing best_pair(PO&& prep_ours, FO&& ours, PR&& prep_ref, FR&& ref, int reps) {
  Timing t{1e30, 1e30};
  for (int r = 0; r < reps; ++r) {
    prep_ours();
    t.ours = std::min(t.ours, time_ns(ours));
    prep_ref();
    t.ref = std::min(t.ref, time_ns(ref));
  }
  return t;
}

// Results that differ from the reference's. A benchmark counts each with
// mismatch and returns exit_code() from main, so a run whose results
// disagree fails.
inline int& mismatch_count() {
  static int n = 0;
  return n;
}
// Reports `what` and counts it when `ok` is false; returns ok.
inline bool expect_same(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "mismatch: %s\n", what.c_str());
    ++mismatch_count();
  }
  return ok;
}
inline int exit_code() { return mismatch_count() ? 1 : 0; }

// Prints one result line; the ratio with `ratio_digits` decimals.
inline void report(const char* name, double ours, double ref, int ratio_digits = 3) {
  std::printf("%s ours=%.0f ref=%.0f ratio=%.*f\n", name, ours, ref, ratio_digits, ours / ref);
}
inline void report(const std::string& name, double ours, double ref) {
  report(name.c_str(), ours, ref);
}
inline void report(const char* name, const Timing& t) { report(name, t.ours, t.ref); }

}  // namespace bench
