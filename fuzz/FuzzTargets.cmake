# libFuzzer targets, added to a tree configured by scripts/fuzz (clang with
# -fsanitize=fuzzer-no-link,address,undefined on every object; FuzzHook.cmake
# includes this file once the tree's targets exist). One program per target:
# fuzz_<name>.

set(ZEL5_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

set(ZEL5_FUZZ_TARGETS container_loader frame_api y4m_reader param_reader)
# The readers of the command-line denoiser, compiled in here (the tool's own
# library links the shared library, which this tree does not need).
set(ZEL5_FUZZ_CLI_DIR ${CMAKE_SOURCE_DIR}/tools/zel5-tnr)
find_package(nlohmann_json REQUIRED)

add_library(zel5_fuzz_bodies STATIC
  ${ZEL5_FUZZ_DIR}/targets/ContainerLoaderFuzz.cpp ${ZEL5_FUZZ_DIR}/targets/FrameApiFuzz.cpp
  ${ZEL5_FUZZ_DIR}/targets/CliReadersFuzz.cpp
  ${ZEL5_FUZZ_CLI_DIR}/Y4mReader.cpp ${ZEL5_FUZZ_CLI_DIR}/Y4mHeader.cpp ${ZEL5_FUZZ_CLI_DIR}/InputStream.cpp
  ${ZEL5_FUZZ_CLI_DIR}/Frame.cpp ${ZEL5_FUZZ_CLI_DIR}/ParamFile.cpp)
target_include_directories(zel5_fuzz_bodies PUBLIC ${ZEL5_FUZZ_DIR} PRIVATE ${ZEL5_FUZZ_CLI_DIR})
target_link_libraries(zel5_fuzz_bodies PUBLIC zel5_core nlohmann_json::nlohmann_json)

foreach(target ${ZEL5_FUZZ_TARGETS})
  add_executable(fuzz_${target} ${ZEL5_FUZZ_DIR}/entry/${target}.cpp)
  target_link_libraries(fuzz_${target} PRIVATE zel5_fuzz_bodies)
  target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
endforeach()

# Writes the container seeds (fuzz/corpus/container_loader was made with it).
add_executable(fuzz_make_container_seeds ${ZEL5_FUZZ_DIR}/seeds/MakeContainerSeeds.cpp)
target_link_libraries(fuzz_make_container_seeds PRIVATE zel5_container)
