#include "common/channel.hpp"

#include <gtest/gtest.h>

#include <string>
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
  EXPECT_TRUE(ch.push(1));
  ch.close();
  EXPECT_FALSE(ch.push(2));  // dropped after close, and the producer is told
  EXPECT_FALSE(ch.drained());  // closed, but 1 is still to be taken
  EXPECT_EQ(ch.pop(), 1);
  EXPECT_TRUE(ch.drained());
  EXPECT_FALSE(ch.pop().has_value());
}

TEST(Channel, TakeAllTakesWhatIsWaitingInOrder) {
  common::Channel<int> ch;
  EXPECT_TRUE(ch.take_all().empty());
  for (int i = 0; i < 5; ++i) ch.push(i);
  const auto all = ch.take_all();
  EXPECT_EQ(std::vector<int>(all.begin(), all.end()), (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(ch.empty());
}

struct Length {
  std::size_t operator()(const std::string& s) const { return s.size(); }
};

TEST(Channel, WeightFollowsEveryWayOfTakingAndRoomOpensWhenTheOwnerTakes) {
  common::Channel<std::string, Length> ch;
  ch.push("abc");
  ch.push("de");
  EXPECT_EQ(ch.size(), 2u);
  EXPECT_EQ(ch.weight(), 5u);
  EXPECT_EQ(ch.try_pop(), "abc");
  EXPECT_EQ(ch.weight(), 2u);
  ch.push("fghi");
  EXPECT_EQ(ch.pop(), "de");
  EXPECT_EQ(ch.weight(), 4u);
  (void)ch.take_all();
  EXPECT_EQ(ch.weight(), 0u);

  // Full by count, then by weight: no room until the owner takes.
  ch.push("x");
  ch.push("y");
  EXPECT_FALSE(ch.wait_for_room(2, 100, std::chrono::milliseconds(1)));
  EXPECT_TRUE(ch.wait_for_room(3, 100, std::chrono::milliseconds(0)));
  EXPECT_FALSE(ch.wait_for_room(10, 2, std::chrono::milliseconds(1)));
  // A waiting producer wakes when the owner takes, long before its timeout.
  std::jthread owner([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)ch.try_pop();
  });
  EXPECT_TRUE(ch.wait_for_room(2, 100, std::chrono::hours(1)));
  owner.join();
  // Closing ends a wait at once, with no room.
  ch.push("z");
  std::jthread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ch.close();
  });
  EXPECT_FALSE(ch.wait_for_room(1, 100, std::chrono::hours(1)));
}

}  // namespace
