#pragma once
// Fixed pool of worker threads on which plugin commands run.

#include <cstddef>
#include <functional>
#include <memory>

#include "shell/ipc.hpp"

namespace shell {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The task runs on some worker and answers `call`. An exception escaping it ends that task
    // alone and answers `call` with an error, unless the task answered first.
    void spawn(InvokeResolver call, std::function<void()> task);
    // Waits for queued tasks and stops the threads.
    void join();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace shell
