#include "netclient/conn/connection.hpp"

#include <new>
#include <utility>

#include "netclient/protocol.hpp"

namespace conn {
namespace {

// Tells the end of a run whose memory ran out: the event's own allocation
// may fail too, and then there is nothing more to tell it with.
void failed(EventChannel& events, const char* text) noexcept {
  try {
    events.push(event::Failed{text});
  } catch (...) {
  }
}

}  // namespace

Connection Connection::open(Config config) {
  Connection c;
  c.outgoing_ = std::make_shared<FrameChannel>();
  c.events_ = std::make_shared<EventChannel>();
  c.let_go_ = std::stop_source();
  auto thread = Thread::start("zelk-net", [config = std::move(config), frames = c.outgoing_, events = c.events_,
                                           let_go = c.let_go_.get_token()](std::stop_token stop) {
    // A run that cannot go on still ends with Failed, so that the session
    // sees the connection end and joins again; a thread that ended
    // silently would leave it waiting for frames that never come. What a
    // server sends can make an allocation fail (a message the size the
    // WebSocket limit admits, where memory is short).
    try {
      auto result = run(config, *frames, *events, stop, let_go);
      if (!result) events->push(event::Failed{std::move(result.error())});
    } catch (const std::bad_alloc&) {
      failed(*events, "out of memory");
    } catch (...) {
      failed(*events, "fault in the network thread");
    }
  });
  if (!thread) {
    // No session without its thread, but the game goes on: the connection
    // ends at once, as a run that failed does, and the session says so in
    // its phase ("failed: spawn the network thread: ...") or, while it was
    // joining again after a loss, tries again later.
    failed(*c.events_, ("spawn the network thread: " + thread.error()).c_str());
    return c;
  }
  c.thread_ = std::move(*thread);
  return c;
}

Connection Connection::detached(std::shared_ptr<FrameChannel> frames, std::shared_ptr<EventChannel> events) {
  Connection c;
  c.outgoing_ = std::move(frames);
  c.events_ = std::move(events);
  return c;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    release();
    outgoing_ = std::move(other.outgoing_);
    events_ = std::move(other.events_);
    thread_ = std::move(other.thread_);
    let_go_ = std::move(other.let_go_);
  }
  return *this;
}

Connection::~Connection() { release(); }

void Connection::release() noexcept {
  if (outgoing_) {
    // The frames first: when the thread finds the event channel closed it
    // writes what is queued, the leave frame among it, before it ends.
    outgoing_->push(Frame{protocol::kLeave});
    outgoing_->close();
    outgoing_.reset();
  }
  // After the leave frame: a thread that enters its room meanwhile still
  // finds it there and writes it.
  let_go_.request_stop();
  if (events_) {
    events_->close();
    events_.reset();
  }
  thread_.reset();  // lets go without waiting
}

void Connection::send(Frame frame) const {
  if (outgoing_) outgoing_->push(std::move(frame));
}

Waiting Connection::waiting() const {
  if (!outgoing_) return {};
  return {outgoing_->size(), outgoing_->weight()};
}

std::optional<NetEvent> Connection::poll() { return events_ ? events_->try_pop() : std::nullopt; }

std::deque<NetEvent> Connection::drain() { return events_ ? events_->take_all() : std::deque<NetEvent>{}; }

}  // namespace conn
