/*
 * Serves one fixed HTML page over loopback HTTP, giving tests a page from another origin. The
 * constructor binds port 0 so the kernel picks a free port, reads that port back with getsockname,
 * and then starts the serving thread. That thread accepts one client at a time, reads up to the
 * blank line and writes the whole response. The destructor sets stopping_ and shuts down the
 * sockets under mutex_, which also guards client_, so the thread leaves a blocked accept or recv
 * before the join.
 */
#pragma once
// A page of another origin for the web host tests: plain HTTP on 127.0.0.1, one document for
// "/" and 404 for every other path, one connection at a time on a thread of its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace testing_support {

class LoopbackPage {
public:
    explicit LoopbackPage(std::string html) : html_(std::move(html)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        // On any failing step the socket is closed and the constructor throws before the thread
        // starts.
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            if (listener_ >= 0) close(listener_);
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    // Uses shutdown rather than close, so the descriptors stay valid while serve is still using
    // them; the listener is closed only after the join.
    ~LoopbackPage() {
        {
            // Ends a blocked accept, and a read from a client that never sends its request.
            std::lock_guard lock(mutex_);
            stopping_ = true;
            shutdown(listener_, SHUT_RDWR);
            if (client_ >= 0) shutdown(client_, SHUT_RDWR);
        }
        thread_.join();
        close(listener_);
    }

    LoopbackPage(const LoopbackPage&) = delete;
    LoopbackPage& operator=(const LoopbackPage&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url() const { return origin() + "/"; }

private:
    void serve() {
        for (;;) {
            int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // Retries on EINTR; any other accept failure, including the one caused by shutdown,
            // ends the thread.
            if (client < 0 && errno == EINTR) continue;
            {
                std::lock_guard lock(mutex_);
                // Checked under the lock, so a client accepted after the destructor set stopping_
                // is closed without an answer.
                if (client < 0 || stopping_) {
                    if (client >= 0) close(client);
                    return;
                }
                client_ = client;
            }
            // Runs outside the lock, so the destructor can take it and shut down client_ while
            // answer is blocked in recv.
            answer(client);
            // client_ is cleared under the lock before close, so the destructor never shuts down a
            // descriptor number that is already closed.
            std::lock_guard lock(mutex_);
            client_ = -1;
            close(client);
        }
    }

    // A connection that closes or fails before the blank line gets no answer. Only a request
    // starting with "GET / " gets the page; any other path or method gets 404.
    void answer(int client) const {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t got = recv(client, buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const bool root = request.starts_with("GET / ");
        const std::string body = root ? html_ : "not found";
        std::string response = std::string(root ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                               "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        for (std::size_t sent = 0; sent < response.size();) {
            // MSG_NOSIGNAL makes a client that closed early return an error instead of raising
            // SIGPIPE in the test process; short writes loop until every byte is sent.
            ssize_t wrote = send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) return;
            sent += static_cast<std::size_t>(wrote);
        }
    }

    std::string html_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    bool stopping_ = false;
    int client_ = -1;
    std::thread thread_;
};

}  // namespace testing_support
