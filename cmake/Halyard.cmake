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

# halyard_target_defaults(target): warnings and include root for our own code.
function(halyard_target_defaults target)
  target_compile_options(${target} PRIVATE ${HALYARD_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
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
  halyard_target_defaults(${name})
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
