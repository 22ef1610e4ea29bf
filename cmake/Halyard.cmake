# Project-wide compile settings and the one-line test registration helper.

set(HALYARD_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion
    -Wnon-virtual-dtor -Woverloaded-virtual -Wformat=2)
# GCC 12 at -O3 warns that std::string's own copies may overlap where they
# cannot (GCC bug 105329): a release build would not be clean.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND HALYARD_WARNINGS -Wno-restrict)
endif()
if(HALYARD_WERROR)
  list(APPEND HALYARD_WARNINGS -Werror)
endif()

if(HALYARD_SANITIZE)
  set(_san "-fsanitize=${HALYARD_SANITIZE}" -fno-omit-frame-pointer)
  if(HALYARD_SANITIZE MATCHES "undefined")
    list(APPEND _san -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${_san})
  add_link_options(${_san})
endif()

# halyard_target_defaults(target [ROOT folder]): warnings, and where our
# headers are found ("core/QMStream.h"). Without ROOT: the whole source tree,
# for the programs, benchmarks and fuzz targets at the top. With ROOT: only
# the headers of `folder`, and through the link, those of the libraries the
# target links. A library's include root is a folder of the build tree
# holding one link, named after the folder, to the folder itself
# (layers/core/core -> core/); what links halyard_core finds "core/..."
# there, and a header of a library it does not link is not found at all
# ("No such file or directory"), so a lower library cannot include a higher
# one. Tests use ROOT tests (their own helpers) and get the rest from what
# they link.
function(halyard_target_defaults target)
  cmake_parse_arguments(D "" "ROOT" "" ${ARGN})
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    set(_scope INTERFACE)
  else()
    target_compile_options(${target} PRIVATE ${HALYARD_WARNINGS})
    set(_scope PUBLIC)
  endif()
  if(NOT D_ROOT)
    target_include_directories(${target} ${_scope} ${PROJECT_SOURCE_DIR})
    return()
  endif()
  string(MAKE_C_IDENTIFIER "${D_ROOT}" _id)
  set(_root ${CMAKE_BINARY_DIR}/layers/${_id})
  if(NOT IS_SYMLINK ${_root}/${D_ROOT})
    file(MAKE_DIRECTORY ${_root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${D_ROOT} ${_root}/${D_ROOT} SYMBOLIC)
  endif()
  target_include_directories(${target} ${_scope} ${_root})
endfunction()

# halyard_link_check(library [WITH library...]): an executable,
# <library>_links, that links every object of `library` (not only those a
# program happens to use) with what it links itself and the WITH libraries
# (the audio library, which implements the calls of audio_api/), so that a
# call into a library it does not link fails the build with the linker's
# "undefined reference", even when nothing else calls the function that
# makes it. Not in the fuzz tree, whose instrumented objects need the
# fuzzer's runtime.
function(halyard_link_check library)
  cmake_parse_arguments(C "" "" "WITH" ${ARGN})
  if(HALYARD_BUILD_FUZZ)
    return()
  endif()
  add_executable(${library}_links ${PROJECT_SOURCE_DIR}/cmake/link_check.cpp)
  target_link_libraries(${library}_links PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>" ${C_WITH})
endfunction()

# halyard_add_test(name SOURCES a.cpp ... [LIBS lib ...] [LABELS label ...] [TIMEOUT s])
# One GoogleTest executable registered with ctest. Labels in use:
#   pulse   needs the PulseAudio server that scripts/test-services.sh starts
#   threads concurrency tests, also run under ThreadSanitizer
#   gui     Qt widgets; runs on Qt's offscreen platform (QT_QPA_PLATFORM)
#   slow    real-time playback of several seconds
function(halyard_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  halyard_target_defaults(${name} ROOT tests)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    HALYARD_SHARED_DIR="${HALYARD_SHARED_DIR}"
    HALYARD_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    # 1 when FFmpeg is linked statically into the FFmpeg module
    HALYARD_FFMPEG_STATIC=$<BOOL:${HALYARD_FFMPEG_STATIC}>)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    # What a test records or times in real time it measures alone, so that a
    # parallel run on a small machine does not starve the sound server.
    if("gui" IN_LIST T_LABELS)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
    if("pulse" IN_LIST T_LABELS OR "slow" IN_LIST T_LABELS)
      set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
    endif()
  endif()
endfunction()

# halyard_pkg_from_prefix(NAME PREFIX PC MODULE...): pkg_check_modules(NAME
# REQUIRED IMPORTED_TARGET MODULE...), from PREFIX's pkg-config folder first
# when PREFIX is not empty (a build of ours there, with PC.pc; NAME_FROM_PREFIX
# is then ON), else from the system's. pkg_check_modules keeps what it found
# in the cache: it looks again when PREFIX changed.
macro(halyard_pkg_from_prefix _name _prefix _pc)
  if(NOT "${_prefix}" STREQUAL "${_HALYARD_${_name}_PREFIX_FOUND}")
    unset(__pkg_config_checked_${_name} CACHE)
    get_cmake_property(_halyard_cached CACHE_VARIABLES)
    foreach(_halyard_var IN LISTS _halyard_cached)
      if(_halyard_var MATCHES "^pkgcfg_lib_${_name}_")
        unset(${_halyard_var} CACHE)
      endif()
    endforeach()
    set(_HALYARD_${_name}_PREFIX_FOUND "${_prefix}" CACHE INTERNAL "")
  endif()
  set(${_name}_FROM_PREFIX OFF)
  set(_halyard_pkg_path "$ENV{PKG_CONFIG_PATH}")
  if(NOT "${_prefix}" STREQUAL "")
    if(NOT EXISTS "${_prefix}/lib/pkgconfig/${_pc}.pc")
      message(FATAL_ERROR "${_name}: no ${_pc} in ${_prefix}")
    endif()
    set(ENV{PKG_CONFIG_PATH} "${_prefix}/lib/pkgconfig")
    set(${_name}_FROM_PREFIX ON)
  endif()
  pkg_check_modules(${_name} REQUIRED IMPORTED_TARGET ${ARGN})
  set(ENV{PKG_CONFIG_PATH} "${_halyard_pkg_path}")
endmacro()
