#pragma once

#include <cstdint>

namespace zel5 {

/// Name of a runtime status code: "CM_FAILURE" .. "CM_TASK_MEDIA_RESET" for
/// -1 .. -95, "CM_SUCCESS" for 0, "Internal Error" for every other code.
const char* cmStatusName(int code);

/// Logs a non-zero status ("CM-ERROR: code ...") with the calling file and line; returns code unchanged.
int cmCheckStatus(int code, const char* sourceFile, int line);

/// Number of failing statuses the calling thread has met so far: every
/// non-zero code through cmCheckStatus and every cmNoteFailure. A pipeline
/// compares it before and after a frame to learn whether any runtime call of
/// the frame failed.
uint64_t cmFailureCount();

/// Counts a failure that is reported in another way than cmCheckStatus.
void cmNoteFailure();

/// Marks the start of a frame on the calling thread: failures before it no
/// longer keep the runtime layer from submitting tasks (CmInstance::queueTask).
void cmBeginFrame();

/// cmFailureCount at the last cmBeginFrame of the calling thread (0 before any).
uint64_t cmFrameStart();

} // namespace zel5

/// Status check at the call site.
#define CM_CHK(expr) ::zel5::cmCheckStatus((expr), __FILE__, __LINE__)
