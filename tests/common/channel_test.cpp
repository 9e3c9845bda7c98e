#include "common/channel.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(Channel, FifoAcrossThreadsAndClose) {
  common::Channel<int> ch;
  EXPECT_FALSE(ch.try_pop().has_value());
  std::vector<std::jthread> producers;
  for (int t = 0; t < 4; ++t)
    producers.emplace_back([&ch, t] {
      for (int i = 0; i < 1000; ++i) ch.push(t * 1000 + i);
    });
  producers.clear();  // joins
  std::vector<int> last(4, -1);
  int count = 0;
  while (auto v = ch.try_pop()) {
    int t = *v / 1000;
    EXPECT_GT(*v, last[t]);  // each producer's values stay in order
    last[t] = *v;
    ++count;
  }
  EXPECT_EQ(count, 4000);
  ch.push(1);
  ch.close();
  ch.push(2);  // dropped after close
  EXPECT_EQ(ch.pop(), 1);
  EXPECT_FALSE(ch.pop().has_value());
}

}  // namespace
