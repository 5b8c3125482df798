#pragma once

#include "src/pipelines/legacy/Convert.h"
#include "src/pipelines/legacy/Downscale4x.h"
#include "src/pipelines/legacy/BC.h"
#include "src/pipelines/legacy/Blend.h"
#include "src/buffers/Buffer.h"
#include "src/pipelines/legacy/IMS.h"
#include "zel5/zel5_export.h"
#include "zel5/zel5_params.h"

#include <cstdint>

namespace zel5 {

/// The legacy frame pipeline: splits the caller's NV12 frame into Y, U and V
/// planes on the host, runs four planar stages one after the other (4x
/// downscale, similarity, blend control, blend), each waiting for its task,
/// and joins the blended planes back into NV12. Two reference sets alternate:
/// the blend of frame n lands in one, which is the reference of frame n + 1.
///
/// Frames are NV12 of an even width and height. A frame without a reference
/// of its size (the first one, or the first after a size change) starts a new
/// sequence, and the first blend after it restarts the recursive similarity,
/// so nothing is ever blended against planes no frame has written.
class ZEL5_EXPORT TNR {
public:
    static TNR* getInstance();

    TNR();
    ~TNR();
    TNR(const TNR&) = delete;
    TNR& operator=(const TNR&) = delete;

    void alloc();
    void convertInNV12(int stride, const unsigned char* src, Buffer<unsigned char>& Y, Buffer<unsigned char>& U,
                       Buffer<unsigned char>& V);
    void convertOutNV12(int stride, unsigned char* dst, const Buffer<unsigned char>& Y, const Buffer<unsigned char>& U,
                        const Buffer<unsigned char>& V);
    bool run(int width, int height, int stride, unsigned char* in, unsigned char* out, tnr_scale_1_0_t* scale,
             zel5_ims_1_0_t* ims, zel5_bc_1_0_t* bc, zel5_blend_1_0_t* blend, bool isFirst);

    // State, for the entry points, tests and diagnostics.
    int frameWidth() const { return width; }
    int frameHeight() const { return height; }
    /// Whether a width x height frame would start a new sequence because of its size.
    bool sizeDiffers(int w, int h) const { return w != width || h != height; }
    int referenceIndex() const { return refIndex; }
    const Buffer<unsigned char>& referenceY(int i) const { return refY[i & 1]; }
    const Buffer<unsigned char>& referenceU(int i) const { return refU[i & 1]; }
    const Buffer<unsigned char>& referenceV(int i) const { return refV[i & 1]; }
    BC& blendControlStage() { return bc; }
    Blend& blendStage() { return blend; }
    IMS& similarityStage() { return ims; }

private:
    bool buffersAllocated() const;

    int32_t width = 0;
    int32_t height = 0;
    int32_t dsWidth = 0;
    int32_t dsHeight = 0;
    Convert convert;
    Downscale4x downscale;
    IMS ims;
    BC bc;
    Blend blend;
    int32_t refIndex = 0;
    Buffer<unsigned char> inY, inU, inV;
    Buffer<unsigned char> dsInY, dsInU, dsInV;
    Buffer<unsigned char> dsRefY, dsRefU, dsRefV;
    Buffer<unsigned char> refY[2], refU[2], refV[2];
    Buffer<unsigned short> imsMap;
    Buffer<unsigned char> recSim[2];
    Buffer<unsigned short> alignConf;
    /// Reference set 0 holds a frame of the current size (false after every allocation).
    bool referenceValid = false;
    /// The recursive-similarity planes hold a state of the current size (false after every allocation).
    bool recSimValid = false;
};

} // namespace zel5
