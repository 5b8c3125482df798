// Exported frame entry points: the default pipeline of run_tnr_frame, the two
// slot instances of run_zel5us_frame, their frame counters and the
// first-frame rules on the caller's blend-control record.

#include "src/api/GlobalCounters.h"
#include "src/diagnostics/Logger.h"
#include "src/diagnostics/Timer.h"
#include "src/pipelines/legacy/TNR.h"
#include "src/pipelines/default/TNR2.h"
#include "zel5/zel5_tnr.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using zel5::TNR2;

zel5::TNR2* gTnrInstance[2] = {nullptr, nullptr};

namespace {

constexpr int SLOTS = 2;
/// is_first_frame value that hands the first-frame marker to the caller for good.
constexpr int32_t MANUAL_FIRST_FRAME = 0xffff;

/// Set once run_tnr_frame has seen is_first_frame = 0xffff.
bool manualFirstFrame = false;

void logAlways(const std::string& text) { zel5::Logger::getLogger()->LogMsg(1, text); }

/// Whether OLD asked for the legacy pipeline, read on the first call.
bool legacyRequested() {
    static const bool useLegacy = std::getenv("OLD") != nullptr;
    return useLegacy;
}

/// Dumps a frame's rows packed (width bytes each) as one raw byte array.
void dumpFrame(const unsigned char* frame, int width, int height, int stride, const char* name) {
    const size_t rowBytes = static_cast<size_t>(width);
    const size_t rows = static_cast<size_t>(height) + static_cast<size_t>(height) / 2;
    std::vector<char> packed(rowBytes * rows);
    for (size_t r = 0; r < rows; ++r) {
        std::copy_n(frame + r * static_cast<size_t>(stride), rowBytes, packed.data() + r * rowBytes);
    }
    zel5::Logger::getLogger()->LogArray(1, packed.data(), static_cast<int>(packed.size()), name, true);
}

} // namespace

/// \brief One frame in caller memory (see zel5_tnr.h): the default pipeline, or the legacy one when OLD was set.
///
/// The frame counter restarts on is_first_frame 1 and whenever the frame size
/// changes; the second frame of a sequence gets is_first_frame 1 written into
/// the record, unless a record once carried 0xffff. Every processed frame is
/// followed by an adaptive update. A refused frame changes nothing.
/// \return 0
int run_tnr_frame(int width, int height, int stride, unsigned char* in, unsigned char* out, tnr_scale_1_0_t* scale,
                  zel5_ims_1_0_t* ims, zel5_bc_1_0_t* bc, zel5_blend_1_0_t* blend) {
    const bool legacy = legacyRequested();
    zel5::Timer timer("run_tnr_frame");
    if (!TNR2::checkHostFrame(width, height, stride, in, out, "run_tnr_frame")) {
        return 0;
    }
    zel5::TNR* old = legacy ? zel5::TNR::getInstance() : nullptr;
    TNR2* inst = legacy ? nullptr : TNR2::getInstance(nullptr);
    if (legacy ? old->sizeDiffers(width, height) : inst->sizeDiffers(width, height)) {
        // Nothing of another size can serve as reference: the frame starts a sequence.
        frameCount = 0;
    }
    if (bc != nullptr) {
        if (bc->is_first_frame == MANUAL_FIRST_FRAME) {
            manualFirstFrame = true;
        }
        if (bc->is_first_frame == 1 && !manualFirstFrame) {
            frameCount = 0;
        }
        if (bc->is_first_frame != 1 && !manualFirstFrame && frameCount == 1) {
            bc->is_first_frame = 1;
        }
    }
    if (zel5::traceOn(zel5::TRACE_DEBUG)) { // the text is built only when it is logged
        zel5::Logger::getLogger()->LogMsg(1, "=========================" + std::to_string(frameCount) +
                                                 "=========================");
    }
    const bool isFirst = frameCount == 0;
    if (legacy) {
        if (!old->run(width, height, stride, in, out, scale, ims, bc, blend, isFirst)) {
            return 0;
        }
    } else if (inst->run(width, height, stride, in, out, scale, ims, bc, blend, isFirst, nullptr, nullptr, true) ==
               TNR2::FrameResult::Refused) {
        return 0;
    }
    frameCount += 1;
    timer.stop();
    if (zel5::traceOn(zel5::TRACE_IN)) {
        dumpFrame(in, width, height, stride, "tnr_input");
    }
    if (zel5::traceOn(zel5::TRACE_OUT)) {
        dumpFrame(out, width, height, stride, "tnr_output");
    }
    return 0;
}

/// \brief Slot instance index, created (with the index as its task id) on first request.
/// \return the instance, null for an index outside 0 .. 1
zel5::TNR2* getTnrInstance(int index) {
    if (index < 0 || index >= SLOTS) {
        return nullptr;
    }
    if (gTnrInstance[index] == nullptr) {
        gTnrInstance[index] = new TNR2(nullptr, index);
    }
    return gTnrInstance[index];
}

/// \brief One frame on a slot instance with the caller's surfaces (see zel5_tnr.h).
///
/// The slot's counter restarts on is_first_frame 1 and whenever the frame size
/// changes; on the second frame of a sequence is_first_frame 1 is written into
/// the record and the adaptive update is enforced. A refused frame changes nothing.
/// \return -1 for an invalid index, else 0
int run_zel5us_frame(int width, int height, int stride, CmSurface2DUP*& in, CmSurface2DUP*& out, tnr_scale_1_0_t* scale,
                     zel5_ims_1_0_t* ims, zel5_bc_1_0_t* bc, zel5_blend_1_0_t* blend, bool forceUpdate, int index) {
    TNR2* inst = getTnrInstance(index);
    if (inst == nullptr) {
        return -1;
    }
    if (!TNR2::checkFrameSize(width, height, "run_zel5us_frame") ||
        !TNR2::checkSurfaces(width, height, in, out, "run_zel5us_frame")) {
        return 0;
    }
    uint64_t seq = frameSequence[index];
    if (inst->sizeDiffers(width, height)) {
        seq = 0;
    }
    if (bc != nullptr && bc->is_first_frame == 1) {
        seq = 0;
    } else if (bc != nullptr && seq == 1) {
        bc->is_first_frame = 1;
    }
    const TNR2::FrameResult result = inst->run(width, height, width, in, out, scale, ims, bc, blend, seq == 0, nullptr,
                                               nullptr, forceUpdate || seq == 1);
    if (result != TNR2::FrameResult::Refused) {
        frameSequence[index] = seq + 1;
    }
    return 0;
}

/// \brief Adaptive update of slot index: a new key arms three updates, enforce forces one.
/// \return -1 for an invalid index, else 0
int zel5usParamUpdate(int key, bool enforce, int index) {
    TNR2* inst = getTnrInstance(index);
    if (inst == nullptr) {
        return -1;
    }
    inst->doAdaptiveParamUpdate(key, enforce);
    return 0;
}

/// \brief Destroys the default pipeline and the GPU runtime.
///
/// The slot instances hold kernels, tasks and surfaces of that runtime, so they
/// are destroyed first and their counters cleared; the next run_zel5us_frame of
/// a slot starts a fresh instance and sequence.
/// \return 0, or -1 when there was no default pipeline (nothing is destroyed)
int destroy_tnr_inst() {
    if (TNR2::hasInstance()) {
        for (int i = 0; i < SLOTS; ++i) {
            delete gTnrInstance[i];
            gTnrInstance[i] = nullptr;
            frameSequence[i] = 0;
        }
    }
    const int result = TNR2::destroyInstance();
    logAlways(result == 0 ? "Destroy TNR" : "Try to destroy TNR NULL pointer");
    return result;
}
