// The library's thread starts refused, as a system out of threads refuses
// them (common::set_refuse_start), for as long as a RefuseThreads lives:
// every start, or every one after the first few, of every thread or only of
// those whose name begins with a given prefix. Its end allows them again,
// also when a failed check leaves the test early, so that no later test
// meets it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/thread.hpp"

namespace test_support {

class RefuseThreads {
 public:
  // Refuses every start after the first `allowed` (counted over all the
  // threads it applies to, as they are asked for) of the threads whose name
  // begins with `prefix` (empty: all of them).
  explicit RefuseThreads(int allowed = 0, std::string prefix = {})
      : left_(std::make_shared<std::atomic<int>>(allowed)), refused_(std::make_shared<std::atomic<int>>(0)) {
    common::set_refuse_start([left = left_, refused = refused_, prefix = std::move(prefix)](std::string_view name) {
      if (!name.starts_with(prefix)) return false;
      // Taken one at a time, so that starts asked for at once are allowed
      // `allowed` times in all.
      for (int n = left->load(); n > 0;) {
        if (left->compare_exchange_weak(n, n - 1)) return false;
      }
      refused->fetch_add(1);
      return true;
    });
  }
  ~RefuseThreads() { common::set_refuse_start({}); }
  RefuseThreads(const RefuseThreads&) = delete;
  RefuseThreads& operator=(const RefuseThreads&) = delete;

  // How many starts were refused so far.
  int refused() const { return refused_->load(); }

 private:
  std::shared_ptr<std::atomic<int>> left_;
  std::shared_ptr<std::atomic<int>> refused_;
};

}  // namespace test_support
