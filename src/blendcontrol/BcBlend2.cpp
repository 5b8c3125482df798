/*
 * Defines the members of BcBlend2 so that none does any work: the void ones return at once, and
 * the others give back a fixed value whatever the arguments. No member calls another or stores
 * anything, so the bodies impose no order of calls. Buffers, surfaces and reference parameters
 * stay as the caller passed them.
 */
#include "blendcontrol/BcBlend2.h"

namespace zel5 {

// Both sizes are ignored, so every call yields the same value-initialised Geometry.
BcBlend2::Geometry BcBlend2::geometry(int, int) { return Geometry{}; }
// The false result comes with the Extent left unwritten, so a caller must not read it as a
// computed size.
bool BcBlend2::resizeExtent(const scale_factor_t&, Extent&) { return false; }
BcBlend2::BcBlend2(int) {}
BcBlend2::~BcBlend2() {}
void BcBlend2::setParams(int, int, const zel5_bc_1_0_t*, const zel5_blend_1_0_t*, scale_factor_t*) {}
void BcBlend2::reset() {}
// The three surface references are neither created nor replaced, and the output buffer keeps its
// earlier contents.
void BcBlend2::realize(const Buffer<unsigned short>&, const Buffer<unsigned char>&, Buffer<unsigned char>&,
                       CmSurface2DUP*&, CmSurface2DUP*&, CmSurface2DUP*&, bool, CmSurface2DUP*, scale_factor_t*,
                       bool) {}
void BcBlend2::realizeBC(const Buffer<unsigned short>&, const Buffer<unsigned char>&, Buffer<unsigned char>&, int) {}
void BcBlend2::realizeBlend(CmSurface2DUP*&, CmSurface2DUP*&, CmSurface2DUP*&, Buffer<unsigned char>&,
                            CmSurface2DUP*, scale_factor_t*) {}
void BcBlend2::updateCoeffs(int) {}
void BcBlend2::updateMotionLevel() {}
void BcBlend2::setMotionlevelLUT() {}
void BcBlend2::printParams() {}
// Returns 0 without assigning the SurfaceIndex reference; a caller's pointer must be initialised
// beforehand.
int BcBlend2::getSamplerSurfaceIdx(CmSurface2DUP*, SurfaceIndex*&) { return 0; }
void BcBlend2::destroyThreadSpace() {}
void BcBlend2::imsNormalize_multClamp0(const Buffer<unsigned short>&) {}
void BcBlend2::boxFilter3x3(const Buffer<unsigned short>&, const Buffer<unsigned short>&, int, int) {}
void BcBlend2::boxFilter3x3_multClamp1(const Buffer<unsigned short>&, const Buffer<unsigned short>&, int, int) {}
void BcBlend2::boxFilter9x9_multClamp2(const Buffer<unsigned short>&, const Buffer<unsigned short>&, int, int) {}
void BcBlend2::boxFilter5x5_removeHoles(const Buffer<unsigned short>&, const Buffer<unsigned short>&, int, int,
                                        const Buffer<unsigned short>&) {}
void BcBlend2::minFilter7x7(const Buffer<unsigned short>&, const Buffer<unsigned short>&, int) {}
void BcBlend2::maxFilter3x3_updateRecSim(const Buffer<unsigned short>&, const Buffer<unsigned short>&, int,
                                         const Buffer<unsigned char>&, const Buffer<unsigned char>&) {}
void BcBlend2::statCollect(int) {}
void BcBlend2::ac_mean_col(int, const Buffer<unsigned short>&, const Buffer<unsigned short>&, int, int) {}
void BcBlend2::ac_mean_row(int, const Buffer<unsigned short>&, const Buffer<unsigned short>&, int, int) {}
// As with the sampler index, 0 comes back while the thread-space pointer keeps its old value.
int BcBlend2::createSpace(const Extent&, CmThreadSpace*&) { return 0; }
bool BcBlend2::scaledOutputUsable(const CmSurface2DUP*, const scale_factor_t*) const { return false; }
void BcBlend2::addKernel(CmKernel*&, const KernelArgList&, CmThreadSpace*&) {}

} // namespace zel5
