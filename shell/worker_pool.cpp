#include "shell/worker_pool.hpp"

#include <cstdio>
#include <exception>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace shell {

struct WorkerPool::Impl {
    explicit Impl(std::size_t threads) : pool(threads) {}
    asio::thread_pool pool;
};

WorkerPool::WorkerPool(std::size_t threads) : impl_(std::make_unique<Impl>(threads ? threads : 1)) {}

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::spawn(std::function<void()> task) {
    asio::post(impl_->pool, [task = std::move(task)] {
        try {
            task();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "a command task failed: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "a command task failed\n");
        }
    });
}

void WorkerPool::join() { impl_->pool.join(); }

}  // namespace shell
