#pragma once

#include "zel5/zel5_export.h"

#include <cm_rt.h>

#include <cstdint>
#include <memory>
#include <string>

namespace zel5 {

/// A two-dimensional plane of T (linear when it has one row) stored in a GPU
/// object of the runtime and, when asked for, in 4096-aligned host memory that
/// the GPU object works on in place. Copies share one storage object.
template <typename T> class ZEL5_EXPORT Buffer {
public:
    /// The storage: exactly one runtime object (2-D or linear, over host memory
    /// or not), its surface index and the host memory it may alias.
    class ZEL5_EXPORT MemoryObject {
    public:
        MemoryObject(int width, int height, _VA_CM_FORMAT format, uint64_t size, bool useHost);
        ~MemoryObject();
        MemoryObject(const MemoryObject&) = delete;
        MemoryObject& operator=(const MemoryObject&) = delete;

        CmSurface2D* surface2D = nullptr;
        CmBuffer* buffer = nullptr;
        CmSurface2DUP* surface2DUP = nullptr;
        CmBufferUP* bufferUP = nullptr;
        SurfaceIndex* index = nullptr;
        void* host = nullptr;
    };

    Buffer() = default;
    Buffer(int width, int height, bool useHost, _VA_CM_FORMAT format = VA_CM_FMT_UNKNOWN);
    /// Copies share the storage; nothing is copied on the GPU or the host.
    Buffer(const Buffer& other) = default;
    Buffer& operator=(const Buffer& other) = default;
    ~Buffer() = default;

    void init_dim(int width, int height);
    void alloc(bool useHost, _VA_CM_FORMAT format = VA_CM_FMT_UNKNOWN);

    int width() const { return mWidth; }
    int height() const { return mHeight; }
    /// Bytes from one row to the next (0 for a one-row buffer); the argument is ignored.
    int stride(int plane = 0) const { return mStride; }
    uint64_t size() const { return mSize; }
    int dimensions() const { return 2; }
    int left() const { return 0; }
    int top() const { return 0; }
    int right() const { return mWidth > 0 ? mWidth - 1 : 0; }
    int bottom() const { return mHeight > 0 ? mHeight - 1 : 0; }
    _VA_CM_FORMAT format() const { return mFormat; }

    T* data() const { return memory ? static_cast<T*>(memory->host) : nullptr; }
    T* get() const { return data(); }
    /// The surface over host memory (null without host memory or for one-row buffers).
    CmSurface2DUP* surface() const { return memory ? memory->surface2DUP : nullptr; }
    SurfaceIndex* surface_idx() const { return memory ? memory->index : nullptr; }
    /// The storage shared by all copies (empty before alloc).
    const std::shared_ptr<MemoryObject>& storage() const { return memory; }

    /// Host address of row y (null without host memory).
    T* row(int y) const { return data() ? reinterpret_cast<T*>(bytes() + static_cast<int64_t>(y) * mStride) : nullptr; }
    /// Host address of element i counted linearly from the first, stride ignored (null without host memory).
    T* operator()(int i) const { return data() ? data() + i : nullptr; }
    /// Host address of element (x, y) (null without host memory).
    T* operator()(int x, int y) const { return data() ? row(y) + x : nullptr; }
    T operator*() const { return *data(); }

    void copy(const Buffer& source) const;
    void copy_from_ptr(const T* p) const;
    void copy_to_ptr(T* p) const;
    void fill(T value);
    void clear();

    void dump(bool text, std::string name) const;
    void writeText(std::string name) const;
    void writeBinary(std::string name) const;

private:
    unsigned char* bytes() const { return reinterpret_cast<unsigned char*>(data()); }
    std::string dumpPath(const std::string& name, const char* extension) const;
    uint64_t rowRoom(int y) const;

    _VA_CM_FORMAT mFormat = VA_CM_FMT_UNKNOWN;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
    int32_t mStride = 0;
    uint64_t mSize = 0;
    std::shared_ptr<MemoryObject> memory;
};

extern template class Buffer<signed char>;
extern template class Buffer<unsigned char>;
extern template class Buffer<short>;
extern template class Buffer<unsigned short>;
extern template class Buffer<int>;
extern template class Buffer<unsigned int>;
extern template class Buffer<float>;

} // namespace zel5
