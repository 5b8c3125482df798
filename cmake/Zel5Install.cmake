# What `cmake --install` puts where, and the Debian packages `cpack -G DEB`
# makes of it. Every installed file finds the others relative to itself
# (RUNPATH $ORIGIN, a pkg-config file relative to its folder, a relocatable
# CMake package), so a tree installed under any prefix works where it lies.
#
# Components (one Debian package each):
#   library    libzel5_cm.so.<version> and its SONAME link
#   dev        headers, libzel5_cm.so, zel5.pc, the CMake package zel5
#   tools      zel5-tnr and its man page
#   gstreamer  the plugin libgstzel5tnr.so in lib/<multiarch>/gstreamer-1.0
#   python     the module zel5 with its type stubs

set(ZEL5_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/zel5)
# ZEL5_GST_INSTALL_DIR (gst/CMakeLists.txt): GStreamer's plugin folder relative to its prefix.
if(NOT ZEL5_GST_INSTALL_DIR)
  set(ZEL5_GST_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/gstreamer-1.0)
endif()
set(ZEL5_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING
  "Folder of the Python module, relative to the prefix (Debian's python3 finds lib/python3/dist-packages of /usr)")

# $ORIGIN-relative RUNPATH from an installed folder to the library's.
function(zel5_origin_rpath target folder)
  file(RELATIVE_PATH rel /zel5-root/${folder} /zel5-root/${CMAKE_INSTALL_LIBDIR})
  if(rel STREQUAL "")
    set(rel ".")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "\$ORIGIN/${rel}")
endfunction()

# The library.
install(TARGETS zel5_cm EXPORT zel5Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
    include/zel5/zel5.h include/zel5/zel5_tnr.h include/zel5/zel5_params.h include/zel5/zel5_export.h
    ${CMAKE_BINARY_DIR}/include/zel5/zel5_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zel5 COMPONENT dev)

# pkg-config: zel5 (the C interface; the C++ entry points of zel5_tnr.h also
# need `pkg-config --cflags igfxcmrt`).
file(RELATIVE_PATH ZEL5_PC_TO_PREFIX /zel5-root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /zel5-root)
string(REGEX REPLACE "/$" "" ZEL5_PC_TO_PREFIX "${ZEL5_PC_TO_PREFIX}")
configure_file(cmake/zel5.pc.in ${CMAKE_BINARY_DIR}/zel5.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zel5.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# CMake: find_package(zel5) gives the target zel5::zel5.
include(CMakePackageConfigHelpers)
install(EXPORT zel5Targets NAMESPACE zel5:: DESTINATION ${ZEL5_CMAKE_PACKAGE_DIR} COMPONENT dev)
configure_package_config_file(cmake/zel5Config.cmake.in ${CMAKE_BINARY_DIR}/zel5Config.cmake
  INSTALL_DESTINATION ${ZEL5_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zel5ConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zel5Config.cmake ${CMAKE_BINARY_DIR}/zel5ConfigVersion.cmake
  DESTINATION ${ZEL5_CMAKE_PACKAGE_DIR} COMPONENT dev)

install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zel5 COMPONENT library)

# zel5-tnr and its man page (its options section is the program's --help).
if(TARGET zel5-tnr)
  zel5_origin_rpath(zel5-tnr ${CMAKE_INSTALL_BINDIR})
  install(TARGETS zel5-tnr RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  set(ZEL5_MAN_PAGE ${CMAKE_BINARY_DIR}/man/zel5-tnr.1)
  add_custom_command(OUTPUT ${ZEL5_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:zel5-tnr> -DTEMPLATE=${CMAKE_SOURCE_DIR}/tools/zel5-tnr/zel5-tnr.1.in
            -DOUTPUT=${ZEL5_MAN_PAGE} -DVERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
    DEPENDS zel5-tnr ${CMAKE_SOURCE_DIR}/tools/zel5-tnr/zel5-tnr.1.in ${CMAKE_SOURCE_DIR}/cmake/ManPage.cmake
    COMMENT "Writing the zel5-tnr man page")
  add_custom_target(zel5_man_page ALL DEPENDS ${ZEL5_MAN_PAGE})
  install(FILES ${ZEL5_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endif()

if(TARGET gstzel5tnr)
  zel5_origin_rpath(gstzel5tnr ${ZEL5_GST_INSTALL_DIR})
  install(TARGETS gstzel5tnr LIBRARY DESTINATION ${ZEL5_GST_INSTALL_DIR} COMPONENT gstreamer)
endif()

if(TARGET zel5_python)
  zel5_origin_rpath(zel5_python ${ZEL5_PYTHON_INSTALL_DIR})
  install(TARGETS zel5_python LIBRARY DESTINATION ${ZEL5_PYTHON_INSTALL_DIR} COMPONENT python)
  install(FILES python/zel5.pyi DESTINATION ${ZEL5_PYTHON_INSTALL_DIR} COMPONENT python)
endif()

# Debian packages: cpack -G DEB in the build directory.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zel5)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "libzel5_cm developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "temporal noise reduction of NV12 video")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library dev tools)
if(TARGET gstzel5tnr)
  list(APPEND CPACK_COMPONENTS_ALL gstreamer)
endif()
if(TARGET zel5_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "libzel5_cm developers <zel5@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The programs' dependency on the library is stated below; dpkg-shlibdeps
# finds the library in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(ZEL5_LIB_PACKAGE "libzel5-cm${PROJECT_VERSION_MAJOR}")
set(ZEL5_LIB_DEPENDS "${ZEL5_LIB_PACKAGE} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${ZEL5_LIB_PACKAGE})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION
  "temporal noise reduction of NV12 video: the shared library\n The library removes temporal noise from NV12 camera video: it keeps the last output as its reference and blends each new frame towards it where the two agree. Its kernels run on the CPU, on all cores.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzel5-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ZEL5_LIB_DEPENDS}")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "libigfxcmrt-dev, pkgconf")
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "temporal noise reduction of NV12 video: development files\n Headers (the C interface zel5.h and the C++ entry points), the pkg-config file zel5 and the CMake package zel5 (target zel5::zel5).")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zel5-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${ZEL5_LIB_DEPENDS}")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "temporal noise reduction of NV12 video: the command-line denoiser\n zel5-tnr denoises Y4M and raw NV12 or I420 video, tunes parameter files, generates test scenes and scores results.")
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_NAME gstreamer1.0-zel5)
set(CPACK_DEBIAN_GSTREAMER_PACKAGE_DEPENDS "${ZEL5_LIB_DEPENDS}")
set(CPACK_COMPONENT_GSTREAMER_DESCRIPTION
  "temporal noise reduction of NV12 video: GStreamer element\n The element zel5tnr denoises NV12 and I420 video in a GStreamer pipeline.")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-zel5)
# The module is built for one interpreter's ABI: that minor version only.
string(REPLACE "." ";" ZEL5_PYTHON_PARTS "${ZEL5_PYTHON_VERSION}.0")
list(GET ZEL5_PYTHON_PARTS 0 ZEL5_PYTHON_MAJOR)
list(GET ZEL5_PYTHON_PARTS 1 ZEL5_PYTHON_MINOR)
math(EXPR ZEL5_PYTHON_NEXT "${ZEL5_PYTHON_MINOR} + 1")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "${ZEL5_LIB_DEPENDS}, python3 (>= ${ZEL5_PYTHON_VERSION}), \
python3 (<< ${ZEL5_PYTHON_MAJOR}.${ZEL5_PYTHON_NEXT}), python3-numpy")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
  "temporal noise reduction of NV12 video: Python module\n The module zel5 denoises NV12, I420 and BGR or RGB frames given as numpy arrays.")
include(CPack)
