#pragma once

#include <cstdint>
#include <string_view>

namespace zel5 {

/// Trace mask for a TNR_TRACE value: "all" first, then every keyword found as a substring.
int32_t traceMaskFromString(std::string_view value);

} // namespace zel5
