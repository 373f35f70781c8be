#pragma once
// The command runtime: worker threads that run one task per command call, and a separate pool
// for blocking work (starting and stopping the tunnel) so no worker waits on it.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/thread_pool.h"
#include "common/outcome.h"

namespace corvane::commands {

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 2, std::size_t max_blocking = 16);
  // Finishes running jobs; queued blocking jobs end as cancelled, queued tasks still run, so
  // every waiting continuation is called once.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker. `cancelled` runs instead if the runtime can no longer run it.
  void spawn(std::function<void()> task, std::function<void()> cancelled = {});

  // Runs `job` on the blocking pool, then `then` on a worker with its result, or with a
  // description of why there is none (it threw, or it was cancelled).
  template <class T>
  void spawn_blocking(std::function<T()> job, std::function<void(common::Outcome<T>)> then) {
    auto shared_then = std::make_shared<std::function<void(common::Outcome<T>)>>(std::move(then));
    post_blocking(
        [this, job = std::move(job), shared_then]() {
          std::optional<T> result;
          std::string failure;
          try {
            result.emplace(job());
          } catch (const std::exception& ex) {
            failure = std::string("job failed with an exception: ") + ex.what();
          } catch (...) {
            failure = "job failed with an unknown exception";
          }
          finish<T>(shared_then, result ? common::Outcome<T>(std::move(*result))
                                        : common::Outcome<T>(common::Failure{failure}));
        },
        [this, shared_then]() {
          finish<T>(
              shared_then,
              common::Outcome<T>(common::Failure{"job cancelled: the runtime is shutting down"}));
        });
  }

 private:
  void post_blocking(std::function<void()> run, std::function<void()> cancel);

  template <class T>
  void finish(const std::shared_ptr<std::function<void(common::Outcome<T>)>>& then,
              common::Outcome<T> result) {
    auto shared_result = std::make_shared<common::Outcome<T>>(std::move(result));
    spawn([then, shared_result] { (*then)(std::move(*shared_result)); });
  }

  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace corvane::commands
