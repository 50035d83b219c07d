#pragma once
// Application-wide values, one per type; the first value stored for a type stays.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace shell {

class ManagedState {
public:
    // Returns false (and drops `value`) when a value of this type is already held.
    template <class T>
    bool manage(T value) {
        std::lock_guard lock(mutex_);
        auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
        if (inserted) it->second = std::make_shared<const T>(std::move(value));
        return inserted;
    }

    template <class T>
    std::shared_ptr<const T> try_get() const {
        std::lock_guard lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) return nullptr;
        return std::static_pointer_cast<const T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<const void>> values_;
};

}  // namespace shell
