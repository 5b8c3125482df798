#include "src/runtime/CmStatus.h"

#include "src/diagnostics/Logger.h"

#include <array>
#include <string>

namespace zel5 {

namespace {

// Names of the runtime's status codes 0 .. -95, indexed by the negated code.
constexpr std::array<const char*, 96> CM_STATUS_NAMES{
    "CM_SUCCESS",
    "CM_FAILURE",
    "CM_NOT_IMPLEMENTED",
    "CM_SURFACE_ALLOCATION_FAILURE",
    "CM_OUT_OF_HOST_MEMORY",
    "CM_SURFACE_FORMAT_NOT_SUPPORTED",
    "CM_EXCEED_SURFACE_AMOUNT",
    "CM_EXCEED_KERNEL_ARG_AMOUNT",
    "CM_EXCEED_KERNEL_ARG_SIZE_IN_BYTE",
    "CM_INVALID_ARG_INDEX",
    "CM_INVALID_ARG_VALUE",
    "CM_INVALID_ARG_SIZE",
    "CM_INVALID_THREAD_INDEX",
    "CM_INVALID_WIDTH",
    "CM_INVALID_HEIGHT",
    "CM_INVALID_DEPTH",
    "CM_INVALID_COMMON_ISA",
    "CM_D3DDEVICEMGR_OPEN_HANDLE_FAIL",
    "CM_D3DDEVICEMGR_DXVA2_E_NEW_VIDEO_DEVICE",
    "CM_D3DDEVICEMGR_LOCK_DEVICE_FAIL",
    "CM_EXCEED_SAMPLER_AMOUNT",
    "CM_EXCEED_MAX_KERNEL_PER_ENQUEUE",
    "CM_EXCEED_MAX_KERNEL_SIZE_IN_BYTE",
    "CM_EXCEED_MAX_THREAD_AMOUNT_PER_ENQUEUE",
    "CM_EXCEED_VME_STATE_G6_AMOUNT",
    "CM_INVALID_THREAD_SPACE",
    "CM_EXCEED_MAX_TIMEOUT",
    "CM_JITDLL_LOAD_FAILURE",
    "CM_JIT_COMPILE_FAILURE",
    "CM_JIT_COMPILESIM_FAILURE",
    "CM_INVALID_THREAD_GROUP_SPACE",
    "CM_THREAD_ARG_NOT_ALLOWED",
    "CM_INVALID_GLOBAL_BUFFER_INDEX",
    "CM_INVALID_BUFFER_HANDLER",
    "CM_EXCEED_MAX_SLM_SIZE",
    "CM_JITDLL_OLDER_THAN_ISA",
    "CM_INVALID_HARDWARE_THREAD_NUMBER",
    "CM_GTPIN_INVOKE_FAILURE",
    "CM_INVALIDE_L3_CONFIGURATION",
    "CM_INVALID_D3D11_TEXTURE2D_USAGE",
    "CM_RUZED_GFX_NOTFOUND",
    "CM_GPUCOPY_INVALID_SYSMEM",
    "CM_GPUCOPY_INVALID_WIDTH",
    "CM_GPUCOPY_INVALID_STRIDE",
    "CM_EVENT_DRIVEN_FAILURE",
    "CM_LOCK_SURFACE_FAIL",
    "CM_INVALID_GENX_BINARY",
    "CM_FEATURE_NOT_SUPPORTED_IN_DRIVER",
    "CM_QUERY_DLL_VERSION_FAILURE",
    "CM_KERNELPAYLOAD_PERTHREADARG_MUTEX_FAIL",
    "CM_KERNELPAYLOAD_PERKERNELARG_MUTEX_FAIL",
    "CM_KERNELPAYLOAD_SETTING_FAILURE",
    "CM_KERNELPAYLOAD_SURFACE_INVALID_BTINDEX",
    "CM_NOT_SET_KERNEL_ARGUMENT",
    "CM_GPUCOPY_INVALID_SURFACES",
    "CM_GPUCOPY_INVALID_SIZE",
    "CM_GPUCOPY_OUT_OF_RESOURCE",
    "CM_DEVICE_INVALID_D3DDEVICE",
    "CM_SURFACE_DELAY_DESTROY",
    "CM_INVALID_VEBOX_STATE",
    "CM_INVALID_VEBOX_SURFACE",
    "CM_FEATURE_NOT_SUPPORTED_BY_HARDWARE",
    "CM_RESOURCE_USAGE_NOT_SUPPORT_READWRITE",
    "CM_MULTIPLE_MIPLEVELS_NOT_SUPPORTED",
    "CM_INVALID_UMD_CONTEXT",
    "CM_INVALID_LIBVA_SURFACE",
    "CM_INVALID_LIBVA_INITIALIZE",
    "CM_KERNEL_THREADSPACE_NOT_SET",
    "CM_INVALID_KERNEL_THREADSPACE",
    "CM_KERNEL_THREADSPACE_THREADS_NOT_ASSOCIATED",
    "CM_KERNEL_THREADSPACE_INTEGRITY_FAILED",
    "CM_INVALID_USERPROVIDED_GENBINARY",
    "CM_INVALID_PRIVATE_DATA",
    "CM_INVALID_MOS_RESOURCE_HANDLE",
    "CM_SURFACE_CACHED",
    "CM_SURFACE_IN_USE",
    "CM_INVALID_GPUCOPY_KERNEL",
    "CM_INVALID_DEPENDENCY_WITH_WALKING_PATTERN",
    "CM_INVALID_MEDIA_WALKING_PATTERN",
    "CM_FAILED_TO_ALLOCATE_SVM_BUFFER",
    "CM_EXCEED_MAX_POWER_OPTION_FOR_PLATFORM",
    "CM_INVALID_KERNEL_THREADGROUPSPACE",
    "CM_INVALID_KERNEL_SPILL_CODE",
    "CM_UMD_DRIVER_NOT_SUPPORTED",
    "CM_INVALID_GPU_FREQUENCY_VALUE",
    "CM_SYSTEM_MEMORY_NOT_4KPAGE_ALIGNED",
    "CM_KERNEL_ARG_SETTING_FAILED",
    "CM_NO_AVAILABLE_SURFACE",
    "CM_VA_SURFACE_NOT_SUPPORTED",
    "CM_TOO_MUCH_THREADS",
    "CM_NULL_POINTER",
    "CM_EXCEED_MAX_NUM_2D_ALIASES",
    "CM_INVALID_PARAM_SIZE",
    "CM_GT_UNSUPPORTED",
    "CM_GTPIN_FLAG_NO_LONGER_SUPPORTED",
    "CM_TASK_MEDIA_RESET",
};

/// Failing statuses met by this thread (frames run on their caller's thread).
thread_local uint64_t failuresOnThisThread = 0;
/// failuresOnThisThread when this thread's current frame began.
thread_local uint64_t frameStartOnThisThread = 0;

} // namespace

/// \brief Symbolic name of a runtime status code.
/// \return the table name for 0 .. -95, "Internal Error" for any other code
const char* cmStatusName(int code) {
    // Compared before negating so that INT_MIN never overflows.
    if (code > 0 || code < -static_cast<int>(CM_STATUS_NAMES.size() - 1))
        return "Internal Error";
    return CM_STATUS_NAMES[static_cast<size_t>(-code)];
}

/// \brief Logs a failing runtime status with its name and call site, always shown.
///
/// The text ends with a line break of its own, so an empty line follows it.
/// \param code runtime status
/// \param sourceFile file of the call, relative to the source tree
/// \param line line of the call
/// \return code unchanged
int cmCheckStatus(int code, const char* sourceFile, int line) {
    if (code == 0)
        return 0;
    ++failuresOnThisThread;
    Logger::getLogger()->LogMsg(1, "CM-ERROR: code " + std::to_string(code) + ", " + cmStatusName(code) + " " +
                                       sourceFile + " " + std::to_string(line) + "\n");
    return code;
}

/// \return failing statuses the calling thread has met so far
uint64_t cmFailureCount() { return failuresOnThisThread; }

/// \brief Counts one failure of the calling thread without logging it.
void cmNoteFailure() { ++failuresOnThisThread; }

/// \brief Starts a frame on the calling thread (see cmFrameStart).
void cmBeginFrame() { frameStartOnThisThread = failuresOnThisThread; }

/// \return the failure count of the calling thread when its current frame began
uint64_t cmFrameStart() { return frameStartOnThisThread; }

} // namespace zel5
