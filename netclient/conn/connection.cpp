#include "netclient/conn/connection.hpp"

#include <new>
#include <string>
#include <utility>

#include "common/failure.hpp"
#include "common/thread.hpp"
#include "netclient/protocol.hpp"

namespace conn {
namespace {

// The event that ends a connection lost for want of memory.
event::Closed memory_loss() { return event::Closed{1006, std::string(common::kOutOfMemory), true}; }

// A thread start that failed for something other than memory or the
// system's threads: the library is being unloaded, for good.
bool for_good(const std::string& why) { return why == common::kThreadsEnded; }

}  // namespace

Connection Connection::open(Config config) {
  Connection c;
  c.outgoing_ = std::make_shared<FrameChannel>();
  c.events_ = std::make_shared<EventChannel>();
  c.ends_ = std::make_shared<Ends>();
  c.let_go_ = std::stop_source();
  auto thread = Thread::start("zelk-net", [config = std::move(config), frames = c.outgoing_, events = c.events_,
                                           ends = c.ends_, let_go = c.let_go_.get_token()](std::stop_token stop) {
    // However the run ends, the session hears of it and can join again: a
    // thread that ended silently would leave it waiting for frames that
    // never come. What a server sends can make an allocation fail (a
    // message the size the WebSocket limit admits, where memory is short),
    // and memory may be short for a moment for any reason: that is a loss,
    // told without an event (whose making might fail as well) through
    // `Ends::for_memory`, which the owner's end turns into Closed.
    bool short_of_memory = false;
    try {
      auto result = run(config, *frames, *events, stop, let_go, ends.get());
      if (!result) events->push(event::Failed{std::move(result.error())});
    } catch (const std::bad_alloc&) {
      short_of_memory = true;
    } catch (...) {
      try {
        events->push(event::Failed{"fault in the network thread"});
      } catch (...) {
        short_of_memory = true;
      }
    }
    if (short_of_memory) ends->for_memory.store(true, std::memory_order_release);
    ends->ended.store(true, std::memory_order_release);
  });
  if (!thread) {
    // No session without its thread, but the game goes on. A thread (or its
    // memory) that the system could not give is a shortage like any other:
    // the connection ends at once as one lost for memory, and the session
    // comes back later. Only a library that is being unloaded fails.
    if (for_good(thread.error())) {
      c.events_->push(event::Failed{"spawn the network thread: " + thread.error()});
    } else {
      c.ends_->for_memory.store(true, std::memory_order_release);
    }
    c.ends_->ended.store(true, std::memory_order_release);
    return c;
  }
  c.thread_ = std::move(*thread);
  return c;
}

Connection Connection::detached(std::shared_ptr<FrameChannel> frames, std::shared_ptr<EventChannel> events,
                                std::shared_ptr<Ends> ends) {
  Connection c;
  c.outgoing_ = std::move(frames);
  c.events_ = std::move(events);
  c.ends_ = std::move(ends);
  return c;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    release();
    outgoing_ = std::move(other.outgoing_);
    events_ = std::move(other.events_);
    ends_ = std::move(other.ends_);
    told_short_ = other.told_short_;
    thread_ = std::move(other.thread_);
    let_go_ = std::move(other.let_go_);
  }
  return *this;
}

Connection::~Connection() { release(); }

void Connection::release() noexcept {
  // Nothing here asks for memory: this runs where memory may be what ran
  // out (a destructor, a move).
  if (outgoing_) {
    // The leave frame is asked for before the channel closes: when the
    // thread finds it closed it writes what is queued, then the leave frame,
    // before it ends.
    if (ends_) ends_->leave.store(true, std::memory_order_release);
    outgoing_->close();
    outgoing_.reset();
  }
  // After the leave frame: a thread that enters its room meanwhile still
  // finds it asked for and writes it.
  let_go_.request_stop();
  if (events_) {
    events_->close();
    events_.reset();
  }
  thread_.reset();  // lets go without waiting
}

void Connection::send(Frame&& frame) const {
  if (outgoing_) outgoing_->push(std::move(frame));
}

Waiting Connection::waiting() const {
  if (!outgoing_) return {};
  return {outgoing_->size(), outgoing_->weight()};
}

std::optional<NetEvent> Connection::poll() {
  if (!events_) return std::nullopt;
  // Read before the channel: everything the thread sent before it ended is
  // there by then.
  const bool short_ended = ends_ && ends_->for_memory.load(std::memory_order_acquire);
  if (auto e = events_->try_pop()) return e;
  if (!short_ended || told_short_) return std::nullopt;
  std::optional<NetEvent> loss(memory_loss());
  told_short_ = true;
  return loss;
}

std::size_t Connection::events_waiting() const {
  if (!events_) return 0;
  const bool short_ended = ends_ && ends_->for_memory.load(std::memory_order_acquire) && !told_short_;
  return events_->size() + (short_ended ? 1 : 0);
}

std::deque<NetEvent> Connection::drain() {
  std::deque<NetEvent> out;
  while (auto e = poll()) out.push_back(std::move(*e));
  return out;
}

bool for_memory(std::string_view error) noexcept {
  return error == common::kOutOfMemory ||
         (error.ends_with(common::kOutOfMemory) && error.substr(0, error.size() - common::kOutOfMemory.size()).ends_with(": "));
}

}  // namespace conn
