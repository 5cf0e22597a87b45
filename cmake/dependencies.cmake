# Third-party libraries reach quillet's packages through the dep::<name>
# targets below. Each one links the shared library, except in an executable
# that sets the property QUILLET_STATIC_DEPS: there it links the static
# archive Debian ships instead. The quillet executable does that so that
# starting it does not spend most of its time in the dynamic loader mapping
# and relocating ICU, OpenSSL, libarchive and the others; tests, benchmarks and
# tools keep the shared libraries (a static ICU alone adds 30 MB of data to
# every binary that carries it).

option(QUILLET_STATIC_DEPS "link the quillet executable against static archives of its libraries" ON)
# Sanitizer builds keep the shared forms: the sanitizers' runtimes expect the
# shared C++ library. Only a build that links statically needs the archives.
if(QUILLET_STATIC_DEPS AND NOT QUILLET_SANITIZE AND NOT QUILLET_TSAN)
  set(QUILLET_LINK_STATIC ON)
else()
  set(QUILLET_LINK_STATIC OFF)
endif()

# quillet_find_archive(<var> <file>...): the first static archive found among
# <file>; nothing (an empty <var>) when the build does not link statically.
function(quillet_find_archive var)
  if(NOT QUILLET_LINK_STATIC)
    set(${var} "" PARENT_SCOPE)
    return()
  endif()
  find_library(${var} NAMES ${ARGN} NAMES_PER_DIR)
  if(NOT ${var})
    message(FATAL_ERROR "static archive ${ARGN} not found; scripts/setup installs it")
  endif()
endfunction()

# quillet_dependency(<name> [SHARED_WITH_RUNTIME] SHARED <items>... STATIC <items>...
#                    [INCLUDES_FROM <target>...])
#   Defines dep::<name>. Include directories and definitions always come from
#   the targets named by INCLUDES_FROM (normally the shared imported targets),
#   so compiling is the same either way and only the link line differs.
#   SHARED_WITH_RUNTIME: a library that shared libraries of the system use
#   too; an executable that keeps the shared C++ runtime for them (the
#   property QUILLET_SHARED_RUNTIME) links its shared form, so that one
#   process never holds two copies of it.
function(quillet_dependency name)
  cmake_parse_arguments(ARG "SHARED_WITH_RUNTIME" "" "SHARED;STATIC;INCLUDES_FROM" ${ARGN})
  add_library(quillet_dep_${name} INTERFACE)
  add_library(dep::${name} ALIAS quillet_dep_${name})
  set(static_wanted "$<BOOL:$<TARGET_PROPERTY:QUILLET_STATIC_DEPS>>")
  if(ARG_SHARED_WITH_RUNTIME)
    set(static_wanted "$<AND:${static_wanted},$<NOT:$<BOOL:$<TARGET_PROPERTY:QUILLET_SHARED_RUNTIME>>>>")
  endif()
  foreach(item IN LISTS ARG_SHARED)
    target_link_libraries(quillet_dep_${name} INTERFACE "$<$<NOT:${static_wanted}>:${item}>")
  endforeach()
  foreach(item IN LISTS ARG_STATIC)
    target_link_libraries(quillet_dep_${name} INTERFACE "$<${static_wanted}:${item}>")
  endforeach()
  foreach(target IN LISTS ARG_INCLUDES_FROM)
    target_include_directories(quillet_dep_${name} SYSTEM INTERFACE
      $<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(quillet_dep_${name} INTERFACE
      $<TARGET_PROPERTY:${target},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
endfunction()

quillet_find_archive(QUILLET_ICUUC_A libicuuc.a)
quillet_find_archive(QUILLET_ICUI18N_A libicui18n.a)
quillet_find_archive(QUILLET_ICUDATA_A libicudata.a)
quillet_find_archive(QUILLET_YAMLCPP_A libyaml-cpp.a)
quillet_find_archive(QUILLET_RE2_A libre2.a)
quillet_find_archive(QUILLET_CMARK_A libcmark.a)
quillet_find_archive(QUILLET_CRYPTO_A libcrypto.a)
quillet_find_archive(QUILLET_ARCHIVE_A libarchive.a)
quillet_find_archive(QUILLET_Z_A libz.a)

# fmt is used in its header-only form everywhere: Debian ships no static
# archive of it, and its shared library would bring the shared libstdc++
# back into the statically linked executable.
add_library(quillet_dep_fmt INTERFACE)
add_library(dep::fmt ALIAS quillet_dep_fmt)
target_link_libraries(quillet_dep_fmt INTERFACE fmt::fmt-header-only)

quillet_dependency(zlib SHARED_WITH_RUNTIME
  SHARED ZLIB::ZLIB
  STATIC ${QUILLET_Z_A}
  INCLUDES_FROM ZLIB::ZLIB)
quillet_dependency(icuuc
  SHARED ICU::uc
  STATIC ${QUILLET_ICUUC_A} ${QUILLET_ICUDATA_A} ${CMAKE_DL_LIBS} Threads::Threads
  INCLUDES_FROM ICU::uc)
quillet_dependency(icui18n
  SHARED ICU::i18n
  STATIC ${QUILLET_ICUI18N_A} dep::icuuc
  INCLUDES_FROM ICU::i18n)
quillet_dependency(yaml
  SHARED yaml-cpp
  STATIC ${QUILLET_YAMLCPP_A}
  INCLUDES_FROM yaml-cpp)
quillet_dependency(re2
  SHARED PkgConfig::RE2
  STATIC ${QUILLET_RE2_A} Threads::Threads
  INCLUDES_FROM PkgConfig::RE2)
quillet_dependency(cmark
  SHARED PkgConfig::CMARK
  STATIC ${QUILLET_CMARK_A}
  INCLUDES_FROM PkgConfig::CMARK)
quillet_dependency(crypto SHARED_WITH_RUNTIME
  SHARED OpenSSL::Crypto
  STATIC ${QUILLET_CRYPTO_A} ${CMAKE_DL_LIBS} Threads::Threads
  INCLUDES_FROM OpenSSL::Crypto)
# Only the tar reader and the gzip filter are used by the program, so the
# archive's other codecs (and their libraries) are never pulled in.
quillet_dependency(archive
  SHARED PkgConfig::LIBARCHIVE
  STATIC ${QUILLET_ARCHIVE_A} dep::zlib
  INCLUDES_FROM PkgConfig::LIBARCHIVE)

# qpdf (the PDF metadata writer) is opened with dlopen on first use, so only
# its C header and the name of its shared library are needed here. Debian's
# static archive cannot be linked into the executable: it needs GnuTLS, whose
# own dependencies (p11-kit, libunistring) ship no static archives, and the
# shared library would be loaded, with GnuTLS, at every start of the program.
find_path(QUILLET_QPDF_INCLUDE_DIR qpdf/qpdf-c.h)
find_library(QUILLET_QPDF_SHARED NAMES qpdf)
if(NOT QUILLET_QPDF_INCLUDE_DIR OR NOT QUILLET_QPDF_SHARED)
  message(FATAL_ERROR "qpdf not found; scripts/setup installs libqpdf-dev")
endif()
# libqpdf.so -> libqpdf.so.29 -> libqpdf.so.29.3.0: the name the program opens
# is the middle one, the library's SONAME.
get_filename_component(quillet_qpdf_real "${QUILLET_QPDF_SHARED}" REALPATH)
get_filename_component(quillet_qpdf_real_name "${quillet_qpdf_real}" NAME)
string(REGEX MATCH "^libqpdf\\.so\\.[0-9]+" QUILLET_QPDF_SONAME "${quillet_qpdf_real_name}")
if(NOT QUILLET_QPDF_SONAME)
  set(QUILLET_QPDF_SONAME "libqpdf.so")
endif()
add_library(quillet_dep_qpdf INTERFACE)
add_library(dep::qpdf ALIAS quillet_dep_qpdf)
target_include_directories(quillet_dep_qpdf SYSTEM INTERFACE ${QUILLET_QPDF_INCLUDE_DIR})
target_compile_definitions(quillet_dep_qpdf INTERFACE QUILLET_QPDF_SONAME="${QUILLET_QPDF_SONAME}")
target_link_libraries(quillet_dep_qpdf INTERFACE ${CMAKE_DL_LIBS})

# quillet_static_dependencies(<target> [SHARED_RUNTIME]): link <target> with
# the static archives, with libstdc++ and libgcc built in, and with its
# relative relocations packed (fewer pages for the loader to read); nothing
# when the build does not link statically (QUILLET_LINK_STATIC above).
# SHARED_RUNTIME, for a target that links a shared library built on the
# shared C++ runtime: libstdc++, libgcc and the SHARED_WITH_RUNTIME
# dependencies stay shared, the other archives are linked in.
function(quillet_static_dependencies target)
  cmake_parse_arguments(ARG "SHARED_RUNTIME" "" "" ${ARGN})
  if(QUILLET_LINK_STATIC)
    set_target_properties(${target} PROPERTIES QUILLET_STATIC_DEPS ON)
    if(ARG_SHARED_RUNTIME)
      set_target_properties(${target} PROPERTIES QUILLET_SHARED_RUNTIME ON)
      target_link_options(${target} PRIVATE -Wl,--as-needed -Wl,-z,pack-relative-relocs)
    else()
      target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -Wl,--as-needed -Wl,-z,pack-relative-relocs)
    endif()
  endif()
endfunction()
