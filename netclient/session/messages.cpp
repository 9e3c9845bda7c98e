#include "netclient/session/messages.hpp"

#include <utility>

namespace session {

void MessageQueue::push(std::string type, json::Value payload) {
  queue_.push_back(Message{next_++, std::move(type), std::move(payload)});
  while (queue_.size() > kCapacity) {
    queue_.pop_front();
    ++evicted_;
  }
}

std::deque<Message> MessageQueue::take_all() {
  std::deque<Message> out;
  out.swap(queue_);
  return out;
}

}  // namespace session
