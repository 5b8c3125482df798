#pragma once

#include <memory>
#include <unordered_map>

namespace zel5::cpu {

/// The live objects of one kind that a device handed out, keyed by the handle
/// the caller holds. A handle is only ever compared, never dereferenced, until
/// it is found here, so stale or foreign handles are refused safely.
/// Not locked: the device's table lock guards it.
template <class Handle, class Impl> class HandleTable {
    using Map = std::unordered_map<const Handle*, std::unique_ptr<Impl>>;

public:
    /// An entry taken out of the table with its storage, to be put back without allocating.
    using Node = typename Map::node_type;

    /// Takes ownership of object. \return its handle
    Handle* add(std::unique_ptr<Impl> object) {
        Impl* raw = object.get();
        Handle* handle = raw;
        items.emplace(handle, std::move(object));
        return handle;
    }
    /// The object behind handle, or null when this table does not hold it.
    Impl* find(const Handle* handle) const {
        auto it = items.find(handle);
        return it == items.end() ? nullptr : it->second.get();
    }
    /// Removes the object of handle and hands it back (null when unknown).
    std::unique_ptr<Impl> take(const Handle* handle) {
        auto it = items.find(handle);
        if (it == items.end())
            return nullptr;
        std::unique_ptr<Impl> object = std::move(it->second);
        items.erase(it);
        return object;
    }
    /// Removes the entry of handle with its storage (an empty node when unknown).
    Node extract(const Handle* handle) { return items.extract(handle); }
    /// Puts back an entry taken by extract; its handle stays what it was.
    /// \return the handle
    Handle* insert(Node node) {
        Handle* handle = node.mapped().get();
        items.insert(std::move(node));
        return handle;
    }
    size_t size() const { return items.size(); }
    void clear() { items.clear(); }

private:
    Map items;
};

} // namespace zel5::cpu
