/*
 * Updates a stage's stored size only for valid, changed dimensions.
 */
#pragma once

#include <cstdint>

namespace zel5 {

bool takeNewFrameSize(const char* stage, int newWidth, int newHeight, int32_t& width, int32_t& height);

} // namespace zel5
