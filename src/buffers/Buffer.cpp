#include "src/buffers/Buffer.h"

#include "src/diagnostics/Logger.h"
#include "src/diagnostics/SafeFile.h"
#include "src/runtime/CmInstance.h"
#include "src/runtime/CmStatus.h"
#include "zel5/zel5.h"
#include "zel5/zel5_tnr.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <system_error>
#include <type_traits>

#include <unistd.h>

namespace zel5 {

namespace {

/// Storage sizes are whole pages, host memory is page-aligned.
constexpr uint64_t PAGE_BYTES = 4096;
/// Row alignment used when the runtime gives no pitch.
constexpr uint64_t PITCH_ALIGN = 64;

constexpr uint64_t roundUp(uint64_t value, uint64_t multiple) { return (value + multiple - 1) / multiple * multiple; }

/// Surface format a plane of T gets unless the caller names one. 32-bit integer
/// planes use the 32-bit float format: kernels read their raw words.
template <typename T> constexpr _VA_CM_FORMAT defaultFormat() {
    if constexpr (sizeof(T) == 1) {
        return VA_CM_FMT_A8;
    } else if constexpr (sizeof(T) == 2) {
        return VA_CM_FMT_R16U;
    } else {
        return VA_CM_FMT_R32F;
    }
}

/// The byte a fill writes: the low 8 bits of the value, a float truncated to an integer first.
template <typename T> unsigned char fillByte(T value) {
    if constexpr (std::is_floating_point_v<T>) {
        // Values outside the range of int64 have no defined conversion; their low bits are taken as 0.
        if (!(std::fabs(value) < 9.0e18f)) {
            return 0;
        }
        return static_cast<unsigned char>(static_cast<int64_t>(value) & 0xff);
    } else {
        return static_cast<unsigned char>(static_cast<uint64_t>(value) & 0xff);
    }
}

/// Decimal text of a value; 8-bit values as numbers (unary + promotes them), floats with six decimals.
template <typename T> std::string textOf(T value) { return std::to_string(+value); }

/// Closes a descriptor on every way out.
class FileCloser {
public:
    explicit FileCloser(int fd) : fd(fd) {}
    ~FileCloser() { ::close(fd); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

    /// Writes all bytes; gives up quietly on a write error (the dump is diagnostics only).
    void writeAll(const void* data, size_t count) {
        auto* p = static_cast<const char*>(data);
        while (count > 0) {
            const ssize_t n = ::write(fd, p, count);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            p += n;
            count -= static_cast<size_t>(n);
        }
    }

private:
    int fd;
};

int openOrThrow(const std::string& path) {
    const int fd = openDiagnosticsFile(path, false);
    if (fd < 0) {
        throw std::system_error(errno, std::system_category(), "failed to open " + path);
    }
    return fd;
}

} // namespace

/// \brief Creates the runtime object of a plane (over zeroed host memory when useHost) and its surface index.
/// \param height 1 or less gives a linear buffer of size bytes, more a 2-D surface of width x height in format
template <typename T>
Buffer<T>::MemoryObject::MemoryObject(int width, int height, _VA_CM_FORMAT format, uint64_t size, bool useHost) {
    if (useHost) {
        host = CM_ALIGNED_MALLOC(size, PAGE_BYTES);
        if (host != nullptr) {
            std::memset(host, 0, size);
        }
    }
    CmInstance* runtime = CmInstance::getInstance();
    const auto bytes = static_cast<unsigned>(size);
    const auto w = static_cast<unsigned>(std::max(width, 0));
    const auto h = static_cast<unsigned>(std::max(height, 0));
    int status = CM_SUCCESS;
    if (height <= 1) {
        if (useHost) {
            runtime->createBufferUP(bytes, host, bufferUP);
            if (bufferUP != nullptr) {
                status = bufferUP->GetIndex(index);
            }
        } else {
            runtime->createBuffer(bytes, buffer);
            if (buffer != nullptr) {
                status = buffer->GetIndex(index);
            }
        }
    } else if (useHost) {
        runtime->createSurface2DUP(w, h, format, host, surface2DUP);
        if (surface2DUP != nullptr) {
            status = surface2DUP->GetIndex(index);
        }
    } else {
        runtime->createSurface2D(w, h, format, surface2D);
        if (surface2D != nullptr) {
            status = surface2D->GetIndex(index);
        }
    }
    CM_CHK(status);
}

/// \brief Destroys the runtime object before the host memory it aliases.
template <typename T> Buffer<T>::MemoryObject::~MemoryObject() {
    if (surface2DUP != nullptr || surface2D != nullptr || bufferUP != nullptr || buffer != nullptr) {
        CmInstance* runtime = CmInstance::getInstance();
        if (surface2DUP != nullptr) {
            runtime->destroySurface2DUP(surface2DUP);
        }
        if (surface2D != nullptr) {
            runtime->destroySurface(surface2D);
        }
        if (bufferUP != nullptr) {
            runtime->destroyBufferUP(bufferUP);
        }
        if (buffer != nullptr) {
            runtime->destroySurface(buffer);
        }
    }
    index = nullptr;
    if (host != nullptr) {
        CM_ALIGNED_FREE(host);
        host = nullptr;
    }
}

/// \brief A width x height plane with storage.
/// \param useHost give the plane host memory that the GPU object aliases
/// \param format surface format; 0 takes the element type's default
template <typename T> Buffer<T>::Buffer(int width, int height, bool useHost, _VA_CM_FORMAT format) {
    init_dim(width, height);
    alloc(useHost, format);
}

/// \brief Sets the dimensions and forgets stride and size; the storage is left alone.
template <typename T> void Buffer<T>::init_dim(int width, int height) {
    mWidth = width;
    mHeight = height;
    mStride = 0;
    mSize = 0;
}

/// \brief Computes stride and size from the runtime's layout and creates new storage.
/// A one-row buffer is linear: no stride, format left as it is.
template <typename T> void Buffer<T>::alloc(bool useHost, _VA_CM_FORMAT format) {
    constexpr uint64_t e = sizeof(T);
    const uint64_t w = static_cast<uint64_t>(std::max(mWidth, 0));
    const uint64_t h = static_cast<uint64_t>(std::max(mHeight, 0));
    if (mHeight == 1) {
        mSize = roundUp(w * e, PAGE_BYTES);
        mStride = 0;
    } else {
        if (format == VA_CM_FMT_UNKNOWN) {
            format = defaultFormat<T>();
        }
        mFormat = format;
        unsigned pitch = 0;
        unsigned physicalSize = 0;
        const int status = CM_CHK(CmInstance::getInstance()->getSurface2DInfo(
            static_cast<unsigned>(w), static_cast<unsigned>(h), format, pitch, physicalSize));
        uint64_t rowBytes = status == CM_SUCCESS ? pitch : 0;
        uint64_t total = physicalSize;
        if (rowBytes == 0) {
            rowBytes = roundUp(w * e, PITCH_ALIGN);
            total = h * rowBytes;
        }
        // Every row must lie inside the storage whatever the runtime reported.
        mSize = roundUp(std::max(total, h * rowBytes), PAGE_BYTES);
        mStride = static_cast<int32_t>(rowBytes);
    }
    memory = std::make_shared<MemoryObject>(mWidth, mHeight, mFormat, mSize, useHost);
}

/// Bytes of storage from the start of row y to its end (0 past the end).
template <typename T> uint64_t Buffer<T>::rowRoom(int y) const {
    const uint64_t offset = static_cast<uint64_t>(y) * static_cast<uint64_t>(mStride);
    return offset < mSize ? mSize - offset : 0;
}

/// \brief Copies the overlapping min(width) x min(height) elements of source into this buffer, row by row.
/// Without host memory on either side nothing is copied.
template <typename T> void Buffer<T>::copy(const Buffer& source) const {
    if (data() == nullptr || source.data() == nullptr) {
        return;
    }
    const int rows = std::min(mHeight, source.mHeight);
    const uint64_t rowBytes = static_cast<uint64_t>(std::max(std::min(mWidth, source.mWidth), 0)) * sizeof(T);
    for (int y = 0; y < rows; ++y) {
        const auto* from = reinterpret_cast<const unsigned char*>(source.row(y));
        ::memcpy_s(bytes() + static_cast<int64_t>(y) * mStride, rowRoom(y), from,
                   std::min(rowBytes, source.rowRoom(y)));
    }
}

/// \brief Fills this buffer from a tightly packed width x height array (null: nothing).
template <typename T> void Buffer<T>::copy_from_ptr(const T* p) const {
    if (data() == nullptr || p == nullptr) {
        return;
    }
    const uint64_t rowBytes = static_cast<uint64_t>(std::max(mWidth, 0)) * sizeof(T);
    const auto* from = reinterpret_cast<const unsigned char*>(p);
    for (int y = 0; y < mHeight; ++y) {
        ::memcpy_s(bytes() + static_cast<int64_t>(y) * mStride, rowRoom(y), from + y * rowBytes, rowBytes);
    }
}

/// \brief Copies this buffer into a tightly packed width x height array p (null: nothing).
template <typename T> void Buffer<T>::copy_to_ptr(T* p) const {
    if (data() == nullptr || p == nullptr) {
        return;
    }
    const uint64_t rowBytes = static_cast<uint64_t>(std::max(mWidth, 0)) * sizeof(T);
    auto* to = reinterpret_cast<unsigned char*>(p);
    for (int y = 0; y < mHeight; ++y) {
        // p holds exactly height rows: the room left from row y on is what remains of them.
        const uint64_t room = static_cast<uint64_t>(mHeight - y) * rowBytes;
        ::memcpy_s(to + y * rowBytes, room, bytes() + static_cast<int64_t>(y) * mStride,
                   std::min(rowBytes, rowRoom(y)));
    }
}

/// \brief Sets every byte of the storage to the low 8 bits of value (a byte fill, not an element fill).
template <typename T> void Buffer<T>::fill(T value) {
    if (data() != nullptr) {
        std::memset(data(), fillByte(value), mSize);
    }
}

/// \brief Sets every byte of the storage to 0.
template <typename T> void Buffer<T>::clear() {
    if (data() != nullptr) {
        std::memset(data(), 0, mSize);
    }
}

/// \brief Writes the plane to a diagnostics file under /tmp/, as text or raw bytes.
template <typename T> void Buffer<T>::dump(bool text, std::string name) const {
    if (text) {
        writeText(std::move(name));
    } else {
        writeBinary(std::move(name));
    }
}

template <typename T> std::string Buffer<T>::dumpPath(const std::string& name, const char* extension) const {
    return "/tmp/" + name + "_" + std::to_string(mWidth) + "x" + std::to_string(mHeight) + "_" +
           std::to_string(sizeof(T)) + "byte" + extension;
}

/// \brief Writes the elements row by row in host byte order, without stride padding, to
/// /tmp/NAME_WxH_Ebyte.bin. A buffer without host memory writes nothing.
/// \throw std::system_error when the file cannot be opened
template <typename T> void Buffer<T>::writeBinary(std::string name) const {
    if (data() == nullptr) {
        return;
    }
    const std::string path = dumpPath(name, ".bin");
    FileCloser file(openOrThrow(path));
    Logger::writeOutput("Write " + path + "\n", ZEL5_LOG_DEBUG);
    const uint64_t rowBytes = static_cast<uint64_t>(std::max(mWidth, 0)) * sizeof(T);
    for (int y = 0; y < mHeight; ++y) {
        file.writeAll(row(y), std::min(rowBytes, rowRoom(y)));
    }
}

/// \brief Writes one line per row, "#y:   " and each element's decimal text followed
/// by two blanks, to /tmp/NAME_WxH_Ebyte.txt. A buffer without host memory writes nothing.
/// \throw std::system_error when the file cannot be opened
template <typename T> void Buffer<T>::writeText(std::string name) const {
    if (data() == nullptr) {
        return;
    }
    const std::string path = dumpPath(name, ".txt");
    FileCloser file(openOrThrow(path));
    Logger::writeOutput("Write " + path + "\n", ZEL5_LOG_DEBUG);
    const uint64_t width = static_cast<uint64_t>(std::max(mWidth, 0));
    std::string line;
    for (int y = 0; y < mHeight; ++y) {
        line = "#" + std::to_string(y) + ":   ";
        const uint64_t count = std::min(width, rowRoom(y) / sizeof(T));
        const T* values = row(y);
        for (uint64_t x = 0; x < count; ++x) {
            line += textOf(values[x]);
            line += "  ";
        }
        line += '\n';
        file.writeAll(line.data(), line.size());
    }
}

template class Buffer<signed char>;
template class Buffer<unsigned char>;
template class Buffer<short>;
template class Buffer<unsigned short>;
template class Buffer<int>;
template class Buffer<unsigned int>;
template class Buffer<float>;

} // namespace zel5
