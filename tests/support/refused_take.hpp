// A take of finished work on a main thread short of memory, swept over every
// request the take makes: the k-th refused once, or from there on for the
// rest of the take, for every k up to a take that meets no refusal. What
// each sweep checks is that the work is never lost: it comes, once, from
// that take or from one of the frames after it with memory back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <optional>
#include <string>

#include "tests/support/heap_meter.hpp"

namespace heap_meter {

// What a take and the frames after it handed over.
template <typename T>
struct Handed {
  std::optional<T> first;  // the first thing handed over
  int times = 0;           // how many takes handed something over
};

// For every refusal of the sweep: a fresh `Fixture`, `take(fixture)` under
// the refusal (a std::bad_alloc it throws is a take that failed), then 600
// frames (10 s at 60 a second) of `frame(fixture)`, which must succeed,
// each followed by `take(fixture)`; then `check(fixture, handed)`. `take`
// answers a std::optional.
template <typename Fixture, typename Take, typename Frame, typename Check>
void sweep_refused_take(Take take, Frame frame, Check check) {
  struct Refusal {
    const char* name;
    uint64_t times;
  };
  for (const Refusal& r : {Refusal{"once", 1}, Refusal{"for the rest of the take", UINT64_MAX}}) {
    for (uint64_t skip = 0;; ++skip) {
      SCOPED_TRACE(std::string(r.name) + ", after " + std::to_string(skip) + " requests");
      Fixture f;
      Handed<typename decltype(take(f))::value_type> handed;
      uint64_t met = 0;
      {
        const OnThisThread refuse(skip, r.times);
        try {
          handed.first = take(f);
        } catch (const std::bad_alloc&) {
        }
        met = refuse.refused();
      }
      handed.times = handed.first ? 1 : 0;
      for (int i = 0; i < 600; ++i) {
        ASSERT_TRUE(frame(f));
        if (auto later = take(f)) {
          ++handed.times;
          if (!handed.first) handed.first = std::move(later);
        }
      }
      check(f, handed);
      if (met == 0) break;  // a take that met no refusal: every request was tried
      ASSERT_LT(skip, 100000u);
    }
  }
}

}  // namespace heap_meter
