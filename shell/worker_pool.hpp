#pragma once
// Fixed pool of worker threads on which plugin commands run.

#include <cstddef>
#include <functional>
#include <memory>

namespace shell {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The task runs on some worker; an exception escaping it ends that task alone.
    void spawn(std::function<void()> task);
    // Waits for queued tasks and stops the threads.
    void join();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace shell
