// Builds flat people clip tables for the tests: one row of 8 floats per
// clip, as the scripts hand them over.
#pragma once

#include <vector>

namespace people_test {

struct FlatClips {
  std::vector<float> values;

  // A base clip; `start` doubles as its identity in the tests.
  FlatClips& base(float kind, float variant, float clip, float start, float frames = 10, bool looped = true,
                  float seconds = 1) {
    values.insert(values.end(), {kind, variant, clip, 0, start, frames, looped ? 1.0f : 0.0f, seconds});
    return *this;
  }
  // An overlay clip, full body or not.
  FlatClips& overlay(float kind, float variant, float clip, float start, float frames = 10, bool full = false,
                     float seconds = 1) {
    values.insert(values.end(), {kind, variant, clip, full ? 2.0f : 1.0f, start, frames, 0, seconds});
    return *this;
  }
};

}  // namespace people_test
