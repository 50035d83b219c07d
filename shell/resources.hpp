#pragma once
// Per-web-view table of shared values the page refers to by id.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace shell {

using ResourceId = std::uint32_t;

// A value the page holds by id. Types are told apart with dynamic_cast; the
// type name is for diagnostics and must be unique per type.
class Resource {
public:
    virtual ~Resource() = default;
    virtual std::string_view type_name() const = 0;
    // Called once when the page closes the id or the table is emptied.
    virtual void close() {}
};

std::string invalid_resource_id_message(ResourceId rid);

class ResourceTable {
public:
    ResourceId add(std::shared_ptr<Resource> value);

    // A value of another type reads as an unknown id.
    template <class T>
    std::expected<std::shared_ptr<T>, std::string> get(ResourceId rid) const {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(rid);
        if (it != entries_.end()) {
            if (auto typed = std::dynamic_pointer_cast<T>(it->second)) return typed;
        }
        return std::unexpected(invalid_resource_id_message(rid));
    }

    std::expected<void, std::string> close(ResourceId rid);
    // Closes every entry: used by the clean-up before exit and when a web view goes away.
    void clear();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<ResourceId, std::shared_ptr<Resource>> entries_;
    ResourceId next_id_ = 1;
};

}  // namespace shell
