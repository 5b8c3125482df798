# Writes the man page of zel5-tnr: the template with the program's --help
# (the options of the denoise command) in place of @ZEL5_OPTIONS@.
# Usage: cmake -DPROGRAM=... -DTEMPLATE=... -DOUTPUT=... -DVERSION=... -P ManPage.cmake
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${rc})")
endif()
# roff: a leading dot or quote would start a request, a backslash an escape.
string(REPLACE "\\" "\\e" help "${help}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" help "${help}")
set(ZEL5_OPTIONS "${help}")
set(ZEL5_VERSION "${VERSION}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
