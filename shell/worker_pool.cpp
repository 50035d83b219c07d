/*
 * Runs plugin command tasks on an asio thread pool. Each posted task is wrapped so that an
 * exception escaping it is caught and answered through that call's resolver.
 */
#include "shell/worker_pool.hpp"

#include <exception>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "shell/task_failure.hpp"

namespace shell {

struct WorkerPool::Impl {
    explicit Impl(std::size_t threads) : pool(threads) {}
    asio::thread_pool pool;
};

// A request for zero threads gets one, so posted tasks always have a worker.
WorkerPool::WorkerPool(std::size_t threads) : impl_(std::make_unique<Impl>(threads ? threads : 1)) {}

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::spawn(InvokeResolver call, std::function<void()> task) {
    asio::post(impl_->pool, [call = std::move(call), task = std::move(task)] {
        try {
            task();
        } catch (...) {
            answer_task_failure(call, std::current_exception());
        }
    });
}

void WorkerPool::join() { impl_->pool.join(); }

}  // namespace shell
