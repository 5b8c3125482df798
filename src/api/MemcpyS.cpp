#include "zel5/zel5_tnr.h"

#include "src/diagnostics/Logger.h"
#include "zel5/zel5.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

bool wordAligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 3u) == 0; }

// One 4-byte word; std::memcpy of a fixed 4 bytes compiles to a single load and store
// and keeps the access free of aliasing assumptions.
void copyWord(unsigned char* d, const unsigned char* s) { std::memcpy(d, s, 4); }

void copyForward(unsigned char* d, const unsigned char* s, size_t n) {
    // Words only when both pointers can reach 4-byte alignment together.
    if (((reinterpret_cast<uintptr_t>(d) ^ reinterpret_cast<uintptr_t>(s)) & 3u) == 0) {
        while (n > 0 && !wordAligned(d)) {
            *d++ = *s++;
            --n;
        }
        for (; n >= 4; n -= 4, d += 4, s += 4)
            copyWord(d, s);
    }
    while (n > 0) {
        *d++ = *s++;
        --n;
    }
}

void copyBackward(unsigned char* d, const unsigned char* s, size_t n) {
    d += n;
    s += n;
    if (((reinterpret_cast<uintptr_t>(d) ^ reinterpret_cast<uintptr_t>(s)) & 3u) == 0) {
        while (n > 0 && !wordAligned(d)) {
            *--d = *--s;
            --n;
        }
        for (; n >= 4; n -= 4) {
            d -= 4;
            s -= 4;
            copyWord(d, s);
        }
    }
    while (n > 0) {
        *--d = *--s;
        --n;
    }
}

int reject(const char* message) {
    zel5::Logger::writeOutput(message, ZEL5_LOG_WARNING);
    return -1;
}

} // namespace

/// \brief Bounded copy: copies smax bytes from src into dest of capacity dmax.
///
/// The checks run in a fixed order and the first failing one prints its
/// message (no line break) and rejects the call without copying. The overlap
/// test rejects src anywhere inside dest's whole capacity, not just inside
/// the smax bytes copied. The copy runs forwards when dest < src and
/// backwards otherwise, in 4-byte words once both pointers are aligned.
/// \param dest destination
/// \param dmax capacity of dest in bytes
/// \param src source
/// \param smax bytes to copy
/// \return 0 on success, -1 on a rejected call
extern "C" int memcpy_s(void* dest, size_t dmax, const void* src, size_t smax) {
    if (dest == nullptr)
        return reject("memcpy_s: dest is NULL");
    if (dmax == 0)
        return reject("memcpy_s: dmax is 0");
    if (smax == 0)
        return reject("memcpy_s: smax is 0");
    if (smax > dmax)
        return reject("memcpy_s: smax exceeds dmax");
    if (src == nullptr)
        return reject("memcpy_s: src is NULL");

    // Address arithmetic on integers: the two blocks need not belong to one object,
    // and differences cannot overflow the way src + smax could.
    const auto d = reinterpret_cast<uintptr_t>(dest);
    const auto s = reinterpret_cast<uintptr_t>(src);
    if ((d > s && d - s < smax) || (s > d && s - d < dmax))
        return reject("memcpy_s: overlap undefined");

    auto* dp = static_cast<unsigned char*>(dest);
    const auto* sp = static_cast<const unsigned char*>(src);
    if (d < s)
        copyForward(dp, sp, smax);
    else
        copyBackward(dp, sp, smax);
    return 0;
}
