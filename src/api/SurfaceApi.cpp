// Exported wrappers that let a caller put its own NV12 memory behind GPU surfaces.

#include "src/runtime/CmInstance.h"
#include "src/runtime/CmStatus.h"
#include "zel5/zel5_tnr.h"

/// \brief Wraps caller memory (page-aligned) in a 2-D surface; creates the runtime on first use.
/// \return the runtime status, 0 on success
int createCmSurface2DUP(unsigned width, unsigned height, _VA_CM_FORMAT format, void* sysMem, CmSurface2DUP*& surface) {
    return CM_CHK(zel5::CmInstance::getInstance()->createSurface2DUP(width, height, format, sysMem, surface));
}

/// \brief Releases a surface made by createCmSurface2DUP; clears the handle.
/// \return the runtime status, 0 on success
int destroyCMSurface2DUP(CmSurface2DUP*& surface) {
    return CM_CHK(zel5::CmInstance::getInstance()->destroySurface2DUP(surface));
}
