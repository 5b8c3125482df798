# Included after the top-level project() of a fuzz build (scripts/fuzz passes
# -DCMAKE_PROJECT_INCLUDE=<this file>): once the whole tree has been read and
# its targets exist, FuzzTargets.cmake adds the fuzz programs beside them.
# (The arguments of a deferred call are expanded when it runs, hence the variable.)
set(ZEL5_FUZZ_TARGETS_FILE ${CMAKE_CURRENT_LIST_DIR}/FuzzTargets.cmake)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL include ${ZEL5_FUZZ_TARGETS_FILE})
