#pragma once

namespace zel5 {

/// Name of a runtime status code: "CM_FAILURE" .. "CM_TASK_MEDIA_RESET" for
/// -1 .. -95, "CM_SUCCESS" for 0, "Internal Error" for every other code.
const char* cmStatusName(int code);

/// Logs a non-zero status ("CM-ERROR: code ...") with the calling file and line; returns code unchanged.
int cmCheckStatus(int code, const char* sourceFile, int line);

} // namespace zel5

/// Status check at the call site.
#define CM_CHK(expr) ::zel5::cmCheckStatus((expr), __FILE__, __LINE__)
