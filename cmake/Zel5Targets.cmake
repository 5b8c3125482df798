# Helpers for the tree's targets: components of the library and test programs.

# Every include of a project header is written from the tree top
# ("src/pipelines/default/TNR2.h", "kernels/similarity/Similarity.h"), a public
# one from include/ ("zel5/zel5_tnr.h"); the generated public header
# zel5/zel5_version.h from the build tree's include/.
set(ZEL5_INCLUDE_DIRS ${CMAKE_SOURCE_DIR}/include ${CMAKE_BINARY_DIR}/include ${CMAKE_SOURCE_DIR})

# zel5_component(<name> SOURCES <files>... [USES <targets>...] [DEPENDS <components>...]
#                [COMPILE_OPTIONS <options>...])
#
# One component of the library: an object library <name>_objs, compiled once
# for both the shared library and the static library <name> that tests and
# tools link. USES are usage requirements (headers, packages); DEPENDS are the
# other components the static library needs at link time.
function(zel5_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;USES;DEPENDS;COMPILE_OPTIONS" ${ARGN})
  add_library(${name}_objs OBJECT ${ARG_SOURCES})
  target_include_directories(${name}_objs PUBLIC ${ZEL5_INCLUDE_DIRS})
  target_link_libraries(${name}_objs PUBLIC ${ARG_USES})
  if(ARG_COMPILE_OPTIONS)
    target_compile_options(${name}_objs PRIVATE ${ARG_COMPILE_OPTIONS})
  endif()
  add_library(${name} STATIC $<TARGET_OBJECTS:${name}_objs>)
  target_link_libraries(${name} PUBLIC ${name}_objs ${ARG_DEPENDS})
endfunction()

# zel5_test(<program> SOURCES <files>... LINK <targets>...
#           [DEFINES <definitions>...] [DEPENDS <targets>...]
#           [PREFIX <prefix>] [FILTER <gtest filter>] [ENV <modifications>...]
#           [LABELS <labels>...] [TIMEOUT <seconds>] [LOCK <resource>])
#
# A GoogleTest program whose tests ctest runs one by one. Every test runs
# with TNR_TRACE and OLD unset (both are read once per process), unless ENV
# sets them: ENV takes ctest environment modifications ("TNR_TRACE=set:perf",
# "ZEL5_DEVICE_THREADS=set:2"). PREFIX, FILTER, ENV, LABELS, TIMEOUT and LOCK
# describe the first run; zel5_test_run adds further runs of the program.
function(zel5_test program)
  cmake_parse_arguments(ARG "" "PREFIX;FILTER;TIMEOUT;LOCK" "SOURCES;LINK;DEFINES;DEPENDS;ENV;LABELS" ${ARGN})
  add_executable(${program} ${ARG_SOURCES})
  target_include_directories(${program} PRIVATE ${ZEL5_INCLUDE_DIRS})
  target_link_libraries(${program} PRIVATE ${ARG_LINK})
  if(ARG_DEFINES)
    target_compile_definitions(${program} PRIVATE ${ARG_DEFINES})
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${program} ${ARG_DEPENDS})
  endif()
  zel5_test_run(${program} PREFIX "${ARG_PREFIX}" FILTER "${ARG_FILTER}" ENV ${ARG_ENV} LABELS ${ARG_LABELS}
                TIMEOUT "${ARG_TIMEOUT}" LOCK "${ARG_LOCK}")
endfunction()

# zel5_test_run(<program> [PREFIX <prefix>] [FILTER <gtest filter>] [ENV <modifications>...]
#               [LABELS <labels>...] [TIMEOUT <seconds>] [LOCK <resource>])
#
# One more run of a test program's tests, under another environment or filter.
function(zel5_test_run program)
  cmake_parse_arguments(ARG "" "PREFIX;FILTER;TIMEOUT;LOCK" "ENV;LABELS" ${ARGN})
  set(properties)
  if(ARG_TIMEOUT)
    list(APPEND properties TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(ARG_LABELS)
    list(APPEND properties LABELS ${ARG_LABELS})
  endif()
  if(ARG_LOCK)
    list(APPEND properties RESOURCE_LOCK ${ARG_LOCK})
  endif()
  # The run's tests are listed in a variable of their own, so that the
  # environment can be set on them after discovery: gtest_discover_tests
  # flattens a list-valued property such as ENVIRONMENT_MODIFICATION into
  # separate arguments.
  get_property(runs GLOBAL PROPERTY ZEL5_TEST_RUNS)
  math(EXPR runs "${runs} + 1")
  set_property(GLOBAL PROPERTY ZEL5_TEST_RUNS ${runs})
  set(list zel5_test_run_${runs})
  set(options DISCOVERY_TIMEOUT 60 TEST_LIST ${list})
  if(ARG_PREFIX)
    list(APPEND options TEST_PREFIX ${ARG_PREFIX})
  endif()
  if(ARG_FILTER)
    list(APPEND options TEST_FILTER ${ARG_FILTER})
  endif()
  gtest_discover_tests(${program} ${options} PROPERTIES ${properties})
  list(PREPEND ARG_ENV "TNR_TRACE=unset:" "OLD=unset:")
  list(JOIN ARG_ENV ";" env)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${list}_env.cmake)
  file(WRITE ${script}
    "if(${list})\n"
    "  set_tests_properties(\${${list}} PROPERTIES ENVIRONMENT_MODIFICATION \"${env}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
