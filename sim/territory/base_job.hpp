// The map base image as a background job with a one-result slot: `start`
// runs the picture of a world on a worker thread of its own (the previous
// job is asked to stop and its result, if any, is discarded), and the engine
// polls `take` until the picture arrives with its size. Thread-safe; the
// engine calls both on its main thread, where neither ever waits for a job.
// The library's end of its threads stops a running job too (jobs.hpp): it
// looks at its stop request once a row, a chunk or a thousand trees, and
// while it fills its grids; a stopped job delivers nothing. A job that fails
// (memory that runs out, say) delivers its reason instead, which `take`
// keeps for `take_failure`, with its count among the failures in a row
// (common/retry.hpp: a thread that cannot be started counts too, and a
// picture that arrives ends the run), so that the owner says a failure
// that lasts only now and then. Starting is never held back: the scripts
// decide when.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/channel.hpp"
#include "common/retry.hpp"
#include "sim/territory/base_image.hpp"
#include "sim/territory/jobs.hpp"

namespace territory {

// A finished picture: `size` pixels a side, RGBA bytes (size * size * 4).
struct BaseImage {
  uint32_t size = 0;
  std::vector<uint8_t> rgba;
};

class BaseSlot {
 public:
  // `workers` 0: job_workers() per job. `spawn`: see JobThreads.
  explicit BaseSlot(unsigned workers = 0, JobThreads::Spawn spawn = {});
  // Asks the running jobs to stop and waits for them.
  ~BaseSlot();
  BaseSlot(const BaseSlot&) = delete;
  BaseSlot& operator=(const BaseSlot&) = delete;

  // Starts the picture of `source` (params.size already clamped by
  // base_size). Every earlier job is asked to stop and its result will not
  // be delivered. False, with nothing changed, for a null source or when no
  // thread can be started.
  bool start(std::shared_ptr<const BaseSource> source, BaseParams params);

  // The picture of the latest job once it is ready (the slot is emptied);
  // none before, while it runs, after a job that ended without a picture
  // (the slot is emptied then too, and the reason of a failed one kept for
  // `take_failure`), and after a successful take.
  std::optional<BaseImage> take();
  // Why the latest job that `take` found ended without a picture failed,
  // with its count among the failures in a row, once; an empty reason when
  // none did since the last call, or it was stopped.
  common::FailureNote take_failure();
  // Puts a taken picture back for the next take, when its receiver could
  // not hold it (out of memory); dropped when a job was started since.
  void give_back(BaseImage image);

  // Jobs still running (the latest and any stopping older ones).
  std::size_t running() const { return jobs_.running(); }
  // Waits for every job to end (tests; never on a frame).
  void wait() { jobs_.wait(); }

 private:
  // The receiving end of one job's result.
  struct Mailbox {
    common::Channel<BaseImage> channel;
    std::string error;               // why it failed; written before `ended`
    std::atomic<bool> ended{false};  // raised after the job's last send
  };

  unsigned workers_;
  std::mutex mutex_;
  std::shared_ptr<Mailbox> current_;
  std::optional<BaseImage> given_back_;
  common::FailureNote failure_;
  common::Retry retry_;
  JobThreads jobs_;
};

// The process-wide slot of the map base image.
BaseSlot& map_base();

}  // namespace territory
