#pragma once

// The runtime header only declares this class; the CPU device defines it.

#include <cstdint>

/// groupWidth x groupHeight groups of threadWidth x threadHeight threads.
/// Thread (lx, ly) of group (gx, gy) runs as thread (gx * threadWidth + lx,
/// gy * threadHeight + ly) of one (groupWidth * threadWidth) x
/// (groupHeight * threadHeight) thread space: with no shared local memory or
/// barriers on this device, groups are a tiling of that space.
class CmThreadGroupSpace {
public:
    CmThreadGroupSpace(uint64_t id, unsigned threadWidth, unsigned threadHeight, unsigned groupWidth,
                       unsigned groupHeight)
        : mId(id), tw(threadWidth), th(threadHeight), gw(groupWidth), gh(groupHeight) {}

    uint64_t id() const { return mId; }
    /// Width of the global thread space.
    unsigned globalWidth() const { return tw * gw; }
    /// Height of the global thread space.
    unsigned globalHeight() const { return th * gh; }

private:
    uint64_t mId;
    unsigned tw, th, gw, gh;
};
