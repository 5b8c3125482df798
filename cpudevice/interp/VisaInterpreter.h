#pragma once

// A second way to run a kernel on the CPU device: from its vISA byte code.
// The interpreter covers the opcodes and operand forms the kernel emitter
// produces, with the GPU's rules for type conversion, saturation, regions,
// predicates, media block messages, oword loads and the bilinear sampler.

#include "kernels/ExecModel.h"
#include "visa/VisaIr.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zel5::cpu::interp {

/// One kernel decoded and prepared for execution: every general and raw
/// operand is resolved to a position in the thread's register file and checked
/// to lie inside its variable.
class VisaProgram {
public:
    /// \return the program, or null with a reason when the byte code cannot be
    ///         decoded or uses a form the interpreter does not run
    static std::unique_ptr<VisaProgram> load(std::span<const uint8_t> object, std::string* error = nullptr);

    /// Runs thread (tx, ty) over the kernel's arguments, in argument order as the input records list them.
    void run(const kernels::KernelArgs& args, int tx, int ty) const;

    const visa::Kernel& kernel() const { return mKernel; }

    /// Instructions run past this count end the thread (a kernel that never reaches ret).
    static constexpr uint64_t MAX_STEPS = 50'000'000;

    /// A resolved operand.
    struct Operand {
        visa::Operand::Kind kind = visa::Operand::Kind::General;
        visa::Mod mod = visa::Mod::None;
        visa::Type type = visa::Type::UD;
        uint32_t base = 0; ///< register-file byte of the first element (general, raw)
        visa::Region region;
        uint64_t imm = 0;
        uint32_t id = 0; ///< address, predicate or state id
        int elem = 0;    ///< address element (address, indirect) or state element
        int offset = 0;  ///< indirect byte offset
    };
    /// One instruction ready to run.
    struct Step {
        visa::Op op = visa::Op::Ret;
        int n = 1;
        int maskOffset = 0;
        uint16_t pred = 0;
        const visa::Instr* instr = nullptr;
        int target = -1; ///< jmp: step index of its label
        std::vector<Operand> ops;
    };

private:
    VisaProgram() = default;
    bool prepare(std::string* error);

    visa::Kernel mKernel;
    std::vector<uint32_t> mVarBase; ///< register-file byte of each variable (index id - 32)
    uint32_t mFileSize = 0;
    std::vector<Step> mSteps;
    std::vector<int> mLabelStep;  ///< step index of each label
    std::vector<int> mSurfaceArg; ///< argument index of each declared surface (-1: a movs target)
    std::vector<int> mSamplerArg; ///< argument index of each sampler
    std::vector<uint32_t> mInputBase;
};

/// Runs the threads [begin, end) of a width-wide thread space (row-major) with program.
void runRange(const VisaProgram& program, const kernels::KernelArgs& args, int width, int begin, int end);

} // namespace zel5::cpu::interp
