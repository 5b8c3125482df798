# vISA kernels. zel5-cisa build emits every kernel described in kernels/visa/
# as byte code and assembly text, reads it back, finalises it to native code
# with the vendor's GenX_IR (Debian's libigc-tools) when it is installed,
# compares the finaliser's dump with the emitted text, disassembles the native
# code with iga64 and runs every kernel through the interpreter against its
# device form; any mismatch fails the build. Without GenX_IR the container
# carries byte code only and the vendor runtime is never offered it.
option(ZEL5_FINALIZE "Finalise the kernels to native code with GenX_IR when it is installed" ON)
find_program(ZEL5_GENX_IR GenX_IR)
find_program(ZEL5_IGA64 iga64)

target_sources(zel5-cisa PRIVATE
  ${CMAKE_SOURCE_DIR}/kernels/container/tool/KernelBuild.cpp
  ${CMAKE_SOURCE_DIR}/kernels/container/tool/InterpreterCheck.cpp)
# The kernel descriptions, the emitter, the device forms and the interpreter.
target_link_libraries(zel5-cisa PRIVATE zel5_kernels_objs zel5_device_objs)
if(ZEL5_FINALIZE AND ZEL5_GENX_IR AND ZEL5_IGA64)
  target_compile_definitions(zel5-cisa PRIVATE ZEL5_GENX_IR_PATH="${ZEL5_GENX_IR}" ZEL5_IGA64_PATH="${ZEL5_IGA64}")
  message(STATUS "Kernels are finalised with ${ZEL5_GENX_IR} and disassembled with ${ZEL5_IGA64}")
else()
  message(STATUS "GenX_IR or iga64 not found (or ZEL5_FINALIZE off): the kernel container carries byte code only")
endif()
