#include "src/pipelines/legacy/TNR.h"

#include "src/diagnostics/Logger.h"
#include "src/diagnostics/Timer.h"
#include "src/pipelines/default/TNR2.h"
#include "src/runtime/CmStatus.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zel5 {

namespace {

/// Trace bits under which the downscaled planes, the similarity map, the recursive
/// similarity and the alignment confidence get host memory for dumps.
constexpr int32_t DUMP_BITS = TRACE_TNR | TRACE_DS | TRACE_IMS | TRACE_BC | TRACE_BLEND;

void logDebug(const std::string& text) { Logger::getLogger()->LogMsg(traceOn(TRACE_DEBUG), text); }
void logAlways(const std::string& text) { Logger::getLogger()->LogMsg(1, text); }

std::string sizeText(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

/// 2 x ceil(side / 8): the similarity grid's side for a frame side.
constexpr int gridSide(int side) { return 2 * ((side >> 3) + ((side & 7) != 0 ? 1 : 0)); }

/// Logs a record as a raw byte array appended to its dump file.
template <typename T> void dumpRecord(T* record, const char* name) {
    if (record != nullptr) {
        Logger::getLogger()->LogArray(1, reinterpret_cast<char*>(record), static_cast<int>(sizeof(T)), name, true);
    }
}

} // namespace

/// \brief The process-wide legacy pipeline, created on first use and destroyed at exit.
TNR* TNR::getInstance() {
    static TNR instance;
    return &instance;
}

/// \brief Constructs the five stages in member order (each creates its kernels and
/// task); the buffers stay empty until the first frame.
TNR::TNR() = default;

/// \brief The members go in reverse order: buffers first, then the stages.
TNR::~TNR() = default;

/// \brief (Re)creates every plane for the stored frame size. The full-size planes
/// always have host memory, the host splits and joins frames in them.
void TNR::alloc() {
    logDebug("alloc_enter");
    const bool host = traceOn(DUMP_BITS);
    inY = Buffer<unsigned char>(width, height, true);
    inU = Buffer<unsigned char>(width / 2, height / 2, true);
    inV = Buffer<unsigned char>(width / 2, height / 2, true);
    dsInY = Buffer<unsigned char>(dsWidth, dsHeight, host);
    dsInU = Buffer<unsigned char>(dsWidth / 2, dsHeight / 2, host);
    dsInV = Buffer<unsigned char>(dsWidth / 2, dsHeight / 2, host);
    for (int i = 0; i < 2; ++i) {
        refY[i] = Buffer<unsigned char>(width, height, true);
        refU[i] = Buffer<unsigned char>(width / 2, height / 2, true);
        refV[i] = Buffer<unsigned char>(width / 2, height / 2, true);
        recSim[i] = Buffer<unsigned char>(dsWidth, dsHeight, host);
    }
    imsMap = Buffer<unsigned short>(dsWidth, dsHeight, host);
    dsRefY = Buffer<unsigned char>(dsWidth, dsHeight, host);
    dsRefU = Buffer<unsigned char>(dsWidth / 2, dsHeight / 2, host);
    dsRefV = Buffer<unsigned char>(dsWidth / 2, dsHeight / 2, host);
    alignConf = Buffer<unsigned short>(dsWidth, dsHeight, host);
    referenceValid = false;
    recSimValid = false;
    logDebug("alloc_exit");
}

/// \brief True when every plane has its GPU object and every full-size plane its host memory.
bool TNR::buffersAllocated() const {
    const Buffer<unsigned char>* hostPlanes[] = {&inY,     &inU,     &inV,     &refY[0], &refU[0],
                                                 &refV[0], &refY[1], &refU[1], &refV[1]};
    for (const Buffer<unsigned char>* b : hostPlanes) {
        if (b->data() == nullptr || b->surface_idx() == nullptr) {
            return false;
        }
    }
    const Buffer<unsigned char>* gridPlanes[] = {&dsInY,  &dsInU,  &dsInV,     &dsRefY,
                                                 &dsRefU, &dsRefV, &recSim[0], &recSim[1]};
    for (const Buffer<unsigned char>* b : gridPlanes) {
        if (b->surface_idx() == nullptr) {
            return false;
        }
    }
    return imsMap.surface_idx() != nullptr && alignConf.surface_idx() != nullptr;
}

/// \brief Splits an NV12 frame in host memory into planes: luma rows of Y's width,
/// then the interleaved chroma rows (starting stride x height bytes into the frame)
/// into U (even bytes) and V (odd bytes).
/// \param stride bytes from one row to the next in both planes of src; less than
/// Y's width, or planes without host memory, convert nothing
void TNR::convertInNV12(int stride, const unsigned char* src, Buffer<unsigned char>& Y, Buffer<unsigned char>& U,
                        Buffer<unsigned char>& V) {
    const int w = Y.width();
    const int h = Y.height();
    if (src == nullptr || Y.data() == nullptr || U.data() == nullptr || V.data() == nullptr || stride < w || w <= 0 ||
        h <= 0) {
        return;
    }
    const auto pitch = static_cast<size_t>(stride);
    for (int i = 0; i < h; ++i) {
        std::memcpy(Y.row(i), src + static_cast<size_t>(i) * pitch, static_cast<size_t>(w));
    }
    const int pairs = std::min({w / 2, U.width(), V.width()});
    const int rows = std::min({h / 2, U.height(), V.height()});
    const unsigned char* chroma = src + static_cast<size_t>(h) * pitch;
    for (int j = 0; j < rows; ++j) {
        const unsigned char* c = chroma + static_cast<size_t>(j) * pitch;
        unsigned char* u = U.row(j);
        unsigned char* v = V.row(j);
        for (int k = 0; k < pairs; ++k) {
            u[k] = c[2 * k];
            v[k] = c[2 * k + 1];
        }
    }
}

/// \brief Joins planes into an NV12 frame in host memory: the exact inverse of convertInNV12.
void TNR::convertOutNV12(int stride, unsigned char* dst, const Buffer<unsigned char>& Y, const Buffer<unsigned char>& U,
                         const Buffer<unsigned char>& V) {
    const int w = Y.width();
    const int h = Y.height();
    if (dst == nullptr || Y.data() == nullptr || U.data() == nullptr || V.data() == nullptr || stride < w || w <= 0 ||
        h <= 0) {
        return;
    }
    const auto pitch = static_cast<size_t>(stride);
    for (int i = 0; i < h; ++i) {
        std::memcpy(dst + static_cast<size_t>(i) * pitch, Y.row(i), static_cast<size_t>(w));
    }
    const int pairs = std::min({w / 2, U.width(), V.width()});
    const int rows = std::min({h / 2, U.height(), V.height()});
    unsigned char* chroma = dst + static_cast<size_t>(h) * pitch;
    for (int j = 0; j < rows; ++j) {
        unsigned char* c = chroma + static_cast<size_t>(j) * pitch;
        const unsigned char* u = U.row(j);
        const unsigned char* v = V.row(j);
        for (int k = 0; k < pairs; ++k) {
            c[2 * k] = u[k];
            c[2 * k + 1] = v[k];
        }
    }
}

/// \brief One frame in caller memory.
///
/// A first frame (isFirst, or a frame without a reference of its size) returns the
/// input through split, copy into reference set 0 and join, and resets the stages.
/// Any other frame downscales current and reference, computes the similarity, the
/// blend control and the blend into reference set refIndex, joins it into out and
/// flips refIndex. A frame of a bad size or stride is refused before anything
/// changes; a null in or out is skipped after the stages got the records. Either
/// way out is not written.
/// \param stride bytes between rows in both caller frames (at least width); the chroma
/// rows follow the luma plane at stride x height
/// \return true when the frame was processed (out written)
bool TNR::run(int frameWidth, int frameHeight, int stride, unsigned char* in, unsigned char* out,
              tnr_scale_1_0_t* scale, zel5_ims_1_0_t* imsRecord, zel5_bc_1_0_t* bcRecord, zel5_blend_1_0_t* blendRecord,
              bool isFirst) {
    logDebug("run_enter");
    Timer runTimer("ZEL5Run");
    const auto leave = [&](bool processed) {
        runTimer.stop();
        logDebug("run_exit");
        return processed;
    };
    if (!TNR2::checkFrameSize(frameWidth, frameHeight, "TNR")) {
        return leave(false);
    }
    if (stride < frameWidth) {
        logAlways("ERROR: TNR: stride " + std::to_string(stride) + " is smaller than the width " +
                  std::to_string(frameWidth) + "; frame skipped");
        return leave(false);
    }

    if (sizeDiffers(frameWidth, frameHeight)) {
        width = frameWidth;
        height = frameHeight;
        dsWidth = gridSide(width);
        dsHeight = gridSide(height);
        alloc();
        if (!buffersAllocated()) {
            logAlways("ERROR: TNR: no memory for the planes of a " + sizeText(width, height) + " frame; frame skipped");
            // Forget the size so that the next frame allocates again.
            width = 0;
            height = 0;
            return leave(false);
        }
    }

    {
        Timer paramTimer("ZEL5SetParams");
        downscale.setParams(width, height, scale);
        ims.setParams(width, height, imsRecord);
        bc.setParams(width, height, bcRecord);
        blend.setParams(width, height, blendRecord);
    }

    if (in == nullptr || out == nullptr) {
        logAlways("Null input or output without processing");
        return leave(false);
    }

    {
        Timer convertTimer("ZEL5ConvertInput");
        convertInNV12(stride, in, inY, inU, inV);
    }

    if (!isFirst && !referenceValid) {
        // The references of this size hold no frame yet (new size, or the frames
        // since the allocation were skipped): blending against them has no meaning.
        logAlways("TNR: no reference frame of size " + sizeText(width, height) + " yet; the sequence restarts");
        isFirst = true;
    }
    if (isFirst) {
        refIndex = 0;
        refY[0].copy(inY);
        refU[0].copy(inU);
        refV[0].copy(inV);
        downscale.reset();
        ims.reset();
        bc.reset();
        blend.reset();
        referenceValid = true;
    } else {
        Timer realizeTimer("ZEL5Realize");
        // A runtime call of the stages that fails leaves the planes of this
        // frame incomplete: the frame is then not handed out.
        cmBeginFrame();
        const uint64_t failuresBefore = cmFailureCount();
        const int prev = 1 - refIndex;
        const int cur = refIndex;
        downscale.realize(inY, inU, inV, dsInY, dsInU, dsInV, true);
        downscale.realize(refY[prev], refU[prev], refV[prev], dsRefY, dsRefU, dsRefV, true);
        ims.realize(dsInY, dsInU, dsInV, dsRefY, dsRefU, dsRefV, imsMap, 0, true);
        if (recSimValid) {
            bc.realize(imsMap, recSim[prev], recSim[cur], alignConf, 0, true);
        } else {
            // No frame of this size has updated the recursive similarity: run blend
            // control as the first frame of its recursion, whatever the record says,
            // then give the stage back the caller's record.
            const zel5_bc_1_0_t kept = bc.record();
            zel5_bc_1_0_t primed = kept;
            if (primed.is_first_frame == 0) {
                primed.is_first_frame = 1;
            }
            bc.setParams(width, height, &primed);
            bc.realize(imsMap, recSim[prev], recSim[cur], alignConf, 0, true);
            bc.setParams(width, height, &kept);
            recSimValid = true;
        }
        blend.realize(inY, inU, inV, refY[prev], refU[prev], refV[prev], recSim[cur], refY[cur], refU[cur], refV[cur],
                      true);
        if (cmFailureCount() != failuresBefore) {
            // The reference set of this frame may be half written: the next frame starts a sequence.
            logAlways("ERROR: TNR: a runtime call failed; frame skipped and the sequence restarts");
            referenceValid = false;
            return leave(false);
        }
    }

    {
        Timer convertTimer("ZEL5ConvertOutput");
        convertOutNV12(stride, out, refY[refIndex], refU[refIndex], refV[refIndex]);
    }
    refIndex = 1 - refIndex;
    runTimer.stop();

    if (traceOn(TRACE_TNR)) {
        const int bytes = static_cast<int>(static_cast<int64_t>(width) * height * 3 / 2);
        Logger::getLogger()->LogArray(1, reinterpret_cast<char*>(in), bytes, "tnr_input", true);
        Logger::getLogger()->LogArray(1, reinterpret_cast<char*>(out), bytes, "tnr_output", true);
        dumpRecord(imsRecord, "tnr_imsparam");
        dumpRecord(bcRecord, "tnr_bcparam");
        dumpRecord(blendRecord, "tnr_blendparam");
    }
    logDebug("run_exit");
    return true;
}

} // namespace zel5
