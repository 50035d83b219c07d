/*
 * Implements the id table: ids are handed out under a mutex, and closing removes entries under the
 * lock but calls each value's close only after releasing it.
 */
#include "shell/resources.hpp"

#include <vector>

namespace shell {

std::string invalid_resource_id_message(ResourceId rid) {
    return "The resource id " + std::to_string(rid) + " is invalid.";
}

// Id 0 is never handed out. Example: with next_id_ at 4294967295 and id 1 taken, that id is
// returned and next_id_ wraps to 0; the next add skips 0 and 1 and gives 2.
ResourceId ResourceTable::add(std::shared_ptr<Resource> value) {
    std::lock_guard lock(mutex_);
    // Ids are never reused while the table lives, skipping any still taken after wrap-around.
    while (next_id_ == 0 || entries_.contains(next_id_)) ++next_id_;
    ResourceId rid = next_id_++;
    entries_.emplace(rid, std::move(value));
    return rid;
}

std::expected<void, std::string> ResourceTable::close(ResourceId rid) {
    std::shared_ptr<Resource> removed;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(rid);
        if (it == entries_.end()) return std::unexpected(invalid_resource_id_message(rid));
        removed = std::move(it->second);
        entries_.erase(it);
    }
    removed->close();  // outside the lock: a close may be slow
    return {};
}

void ResourceTable::clear() {
    std::unordered_map<ResourceId, std::shared_ptr<Resource>> removed;
    {
        std::lock_guard lock(mutex_);
        // The swap empties the table in one step under the lock; the closes then run without it,
        // so a close may call back into the table.
        removed.swap(entries_);
    }
    for (auto& [rid, value] : removed) value->close();
}

std::size_t ResourceTable::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace shell
