// The one-result mailbox a road build hands its result back through: the
// build's thread sends at most one value, or says why there is none
// (`fail`), and dropping the sending end tells the receiver that nothing
// more will come (a build that failed or was stopped). The threads
// themselves are the library's common threads (common/thread.hpp).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/channel.hpp"

namespace roads {

template <typename T>
class Receiver;

// The sending end: at most one value; dropping it closes the mailbox, so
// that the receiver learns that nothing more will come.
template <typename T>
class Sender {
 public:
  Sender() = default;
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& o) noexcept {
    close();
    box_ = std::move(o.box_);
    return *this;
  }
  ~Sender() { close(); }

  void send(T value) {
    if (box_) box_->values.push(std::move(value));
  }
  // Closes the mailbox with the reason no value came (a failed build).
  void fail(std::string why) noexcept {
    if (box_) box_->error = std::move(why);
    close();
  }

 private:
  struct Box {
    common::Channel<T> values;
    std::string error;  // written before `closed` is raised
    std::atomic<bool> closed{false};
  };
  void close() {
    if (box_) box_->closed.store(true, std::memory_order_release);
    box_.reset();
  }
  std::shared_ptr<Box> box_;

  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> mailbox();
  friend class Receiver<T>;
};

template <typename T>
class Receiver {
 public:
  struct Polled {
    std::optional<T> value;
    bool closed = false;  // no value, and none will ever come
    std::string error;    // when closed: why, as the sender failed; empty otherwise
  };
  // Never blocks.
  Polled poll() {
    Polled p;
    if (!box_) {
      p.closed = true;
      return p;
    }
    // Read the flag first: a value sent before the close is then seen.
    const bool closed = box_->closed.load(std::memory_order_acquire);
    p.value = box_->values.try_pop();
    p.closed = !p.value && closed;
    if (p.closed) p.error = box_->error;
    return p;
  }

 private:
  std::shared_ptr<typename Sender<T>::Box> box_;
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> mailbox();
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> mailbox() {
  auto box = std::make_shared<typename Sender<T>::Box>();
  Sender<T> s;
  s.box_ = box;
  Receiver<T> r;
  r.box_ = std::move(box);
  return {std::move(s), std::move(r)};
}

}  // namespace roads
