# The portable build (TOVX_PORTABLE): the product made on an old system (scripts/package --portable builds it in a
# Debian bullseye chroot) so that it loads on glibc 2.28 and later, whatever C++ runtime the host ships. The C++
# runtime and every third-party library are linked in, so the binaries need only the C library family and, when
# present, the CUDA driver (loaded at run time by the static CUDA runtime).

add_link_options(-static-libstdc++ -static-libgcc)

# Static archives of zlib and libpng (Debian ships both); ofxhost's find_package(PNG) takes the one found here.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_library(PNG_LIBRARY NAMES libpng16.a libpng.a REQUIRED)
find_package(PNG REQUIRED)

# pugixml's CMake package names only its shared library.
find_library(TOVX_PUGIXML_ARCHIVE NAMES libpugixml.a REQUIRED)
find_path(TOVX_PUGIXML_INCLUDE_DIR pugixml.hpp REQUIRED)
add_library(pugixml::pugixml STATIC IMPORTED)
set_target_properties(pugixml::pugixml PROPERTIES
  IMPORTED_LOCATION ${TOVX_PUGIXML_ARCHIVE}
  INTERFACE_INCLUDE_DIRECTORIES ${TOVX_PUGIXML_INCLUDE_DIR})

# tinyexr compiled from its header, with zlib for its ZIP blocks.
find_path(TOVX_TINYEXR_INCLUDE_DIR tinyexr.h REQUIRED)
add_library(tovx_tinyexr STATIC ${CMAKE_CURRENT_LIST_DIR}/portable/tinyexr.cpp)
target_include_directories(tovx_tinyexr SYSTEM PUBLIC ${TOVX_TINYEXR_INCLUDE_DIR})
target_link_libraries(tovx_tinyexr PUBLIC ZLIB::ZLIB)
add_library(tinyexr::tinyexr ALIAS tovx_tinyexr)

# What GCC 10 and its C++ library need to build for glibc 2.28, in every C++ file (see the header).
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/portable/portable_build.h>")

# Calls of the functions glibc 2.29 versioned anew go to the old versions, from every object and archive (see
# glibc_versions.c); executables and modules link the wrappers in.
add_library(tovx_glibc_versions OBJECT ${CMAKE_CURRENT_LIST_DIR}/portable/glibc_versions.c)
foreach(function exp exp2 log log2 pow)
  add_link_options(-Wl,--wrap=${function})
endforeach()
set(_tovx_type "$<TARGET_PROPERTY:TYPE>")
link_libraries("$<$<OR:$<STREQUAL:${_tovx_type},EXECUTABLE>,$<STREQUAL:${_tovx_type},MODULE_LIBRARY>>:tovx_glibc_versions>")
