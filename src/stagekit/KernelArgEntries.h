#pragma once

// Entries of a kernel argument list, as the stages build them: a surface index,
// a 32-bit scalar, a 16-entry table or three surface indices passed as one
// argument. Each entry points at the caller's value, which must outlive the
// updateKernelArg call that takes the list.

#include "src/buffers/Buffer.h"

#include <cm_rt.h>

#include <cstdint>
#include <utility>

namespace zel5 {

using KernelArgEntry = std::pair<uint64_t, const void*>;

/// A runtime surface index (null is passed on; the runtime refuses it).
inline KernelArgEntry surfaceArg(SurfaceIndex* index) { return {sizeof(SurfaceIndex), index}; }

/// The index of a buffer's surface (null without storage).
template <typename T> KernelArgEntry surfaceArg(const Buffer<T>& b) { return surfaceArg(b.surface_idx()); }

inline KernelArgEntry intArg(const int32_t& value) { return {sizeof(int32_t), &value}; }

/// A 16-entry table of 32-bit values passed by value.
inline KernelArgEntry tableArg(const int32_t* values) { return {16 * sizeof(int32_t), values}; }

/// Three consecutive surface indices passed as one argument.
inline KernelArgEntry surfaceArrayArg(const SurfaceIndex (&indices)[3]) { return {3 * sizeof(SurfaceIndex), indices}; }

/// The number inside a buffer's surface index, for the copies passed as arrays
/// (0, which no surface has, when the buffer has no storage).
template <typename T> unsigned indexNumber(const Buffer<T>& b) {
    return b.surface_idx() != nullptr ? b.surface_idx()->get_data() : 0u;
}

} // namespace zel5
