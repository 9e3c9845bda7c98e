#include "netclient/session/messages.hpp"

#include <utility>
#include <vector>

namespace session {

std::size_t approx_bytes(const std::string& type, const json::Value& payload) {
  std::size_t n = sizeof(Message) + type.capacity();
  // Walked with a stack of its own: a payload may nest deeply.
  std::vector<const json::Value*> todo{&payload};
  while (!todo.empty()) {
    const json::Value* v = todo.back();
    todo.pop_back();
    n += sizeof(json::Value);
    switch (v->kind()) {
      case json::Value::Kind::String:
        n += v->as_string().capacity();
        break;
      case json::Value::Kind::Array:
        // Scalars are counted here, not stacked: a message of raw bytes is
        // an array of a million numbers.
        for (const json::Value& item : v->as_array()) {
          switch (item.kind()) {
            case json::Value::Kind::String:
            case json::Value::Kind::Array:
            case json::Value::Kind::Object:
              todo.push_back(&item);
              break;
            default:
              n += sizeof(json::Value);
              break;
          }
        }
        break;
      case json::Value::Kind::Object:
        for (const auto& [key, item] : v->as_object()) {
          n += key.capacity() + sizeof(std::string);
          todo.push_back(&item);
        }
        break;
      default:
        break;
    }
  }
  return n;
}

void MessageQueue::push(std::string type, json::Value payload) {
  const std::size_t size = approx_bytes(type, payload);
  queue_.push_back(Message{next_++, std::move(type), std::move(payload)});
  sizes_.push_back(size);
  bytes_ += size;
  while (queue_.size() > kCapacity || (bytes_ > kMaxBytes && queue_.size() > 1)) {
    queue_.pop_front();
    bytes_ -= sizes_.front();
    sizes_.pop_front();
    ++evicted_;
  }
}

std::deque<Message> MessageQueue::take_all() {
  std::deque<Message> out;
  out.swap(queue_);
  sizes_.clear();
  bytes_ = 0;
  return out;
}

}  // namespace session
