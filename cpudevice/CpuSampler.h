#pragma once

#include "kernels/ExecModel.h"

#include <cm_rt.h>

#include <cstdint>

namespace zel5::cpu {

class CpuDevice;

/// A sampler: its state as given to CreateSampler and its sampler index.
class CpuSampler final : public CmSampler {
public:
    CpuSampler(CpuDevice& device, uint32_t index, const kernels::SamplerState& state)
        : dev(device), mIndex(index), indexObject(index), mState(state) {}
    ~CpuSampler() = default;

    uint32_t index() const { return mIndex; }
    const kernels::SamplerState& state() const { return mState; }

    INT GetIndex(SamplerIndex*& pIndex) override;

private:
    CpuDevice& dev;
    uint32_t mIndex;
    SamplerIndex indexObject;
    kernels::SamplerState mState;
};

} // namespace zel5::cpu
