// Background jobs made to fail where they meet their failure point
// (common::fault_point), as if memory had run out there, for as long as a
// JobFault lives: its end takes the failure away again, also when a failed
// check leaves the test early, so that no later test meets it.
//
// It first lets the jobs that earlier tests let go of end (their owners gone,
// asked to stop): one that had not yet reached its failure point would meet
// this one's and count among its jobs.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/failure.hpp"
#include "tests/support/settle_threads.hpp"

namespace test_support {

class JobFault {
 public:
  // Every job of one of `kinds` throws std::bad_alloc at its failure point,
  // the first `times` times (negative: always).
  explicit JobFault(std::vector<std::string> kinds, int times = -1)
      : left_(std::make_shared<std::atomic<int>>(times)), began_(std::make_shared<std::atomic<int>>(0)) {
    // Bounded: a test that lets a job hang on purpose is not waited for.
    settle_threads(std::chrono::seconds(10));
    common::set_fault_hook([kinds = std::move(kinds), left = left_, began = began_](std::string_view k) {
      bool listed = false;
      for (const std::string& kind : kinds) listed = listed || k == kind;
      if (!listed) return;
      began->fetch_add(1);
      // Taken one at a time, so that jobs meeting it at once fail `times`
      // times in all.
      for (int n = left->load(); n != 0;) {
        if (n < 0 || left->compare_exchange_weak(n, n - 1)) throw std::bad_alloc();
      }
    });
  }
  explicit JobFault(std::string kind, int times = -1) : JobFault(std::vector<std::string>{std::move(kind)}, times) {}
  ~JobFault() { common::set_fault_hook({}); }
  JobFault(const JobFault&) = delete;
  JobFault& operator=(const JobFault&) = delete;

  // No more failures from now on.
  void heal() { left_->store(0); }
  // How many jobs of the kinds met the failure point so far.
  int began() const { return began_->load(); }

 private:
  std::shared_ptr<std::atomic<int>> left_;
  std::shared_ptr<std::atomic<int>> began_;
};

}  // namespace test_support
