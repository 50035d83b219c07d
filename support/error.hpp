#pragma once

#include <string>
#include <utility>

namespace support {

// A failure told by one text, meant for users. Each kind of such failure is a class of its
// own derived from this one, so that variants holding several kinds can tell them apart.
class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    const std::string& message() const noexcept { return message_; }
    friend bool operator==(const Error&, const Error&) = default;

private:
    std::string message_;
};

}  // namespace support
