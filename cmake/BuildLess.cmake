# Compile less: the large targets are built as unity batches (several sources
# compiled as one translation unit, so that the headers they share are parsed
# once per batch), and the largest test programs precompile the test framework
# and the heavy standard headers.
#
#   tavix_build_less(TARGET [TESTS])
#     Called by tavix_module, tavix_executable and tavix_tests. A target with
#     at least TAVIX_UNITY_MIN_SOURCES C++ sources is built in batches of
#     TAVIX_UNITY_BATCH_SIZE; TESTS adds the precompiled header to a test
#     program of at least TAVIX_PCH_MIN_SOURCES sources.
#
# A source that cannot share a batch (a name in an anonymous namespace or a
# macro that clashes with another file's) keeps its own translation unit: it
# is listed in cmake/UnitySkips.cmake with its reason, unless renaming the
# clashing name is local and cheap.
option(TAVIX_UNITY "Unity builds and precompiled headers for the large targets" ON)
set(TAVIX_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")
set(TAVIX_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity batch of a test program")
set(TAVIX_UNITY_MIN_SOURCES 4 CACHE STRING "Fewest C++ sources for which a target is built in unity batches")
# g++'s precompiled header of gtest and the standard headers is ~100 MB per
# target and saves ~2 s per batch: only the test programs of many batches
# gain enough to be worth the disk.
set(TAVIX_PCH_MIN_SOURCES 16 CACHE STRING "Fewest sources for which a test program gets a precompiled header")

# Precompiled headers and the compiler cache: ccache hashes the header's
# defines and time macros only with this sloppiness, and otherwise compiles
# every user of a precompiled header again (correct, but uncached).
if(TAVIX_UNITY AND CCACHE_PROGRAM)
  set(_tavix_launcher ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros
      ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_tavix_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_tavix_launcher})
endif()

function(tavix_build_less target)
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  if(NOT TAVIX_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
  list(LENGTH sources count)
  if(count LESS TAVIX_UNITY_MIN_SOURCES)
    return()
  endif()
  set(batch ${TAVIX_UNITY_BATCH_SIZE})
  if(ARG_TESTS)
    set(batch ${TAVIX_TEST_UNITY_BATCH_SIZE})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${batch})
  # g++ sees the sources of a batch as headers of the batch file, and warns of
  # every class that uses a type of the source's anonymous namespace (a test
  # fixture's TEST_F classes, say): true of headers, harmless for these.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  if(ARG_TESTS AND count GREATER_EQUAL TAVIX_PCH_MIN_SOURCES)
    # gmock is left out: few tests use it, and it adds a quarter to the size.
    target_precompile_headers(${target} PRIVATE
      <gtest/gtest.h>
      <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set>
      <sstream> <string> <thread> <vector>)
    # g++ finds the precompiled header beside cmake_pch.hxx; this flag lets
    # ccache hash the preprocessed text with the header marked, not expanded.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
    else()
      # clang stamps the header's time into it; ccache needs it left out.
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>)
    endif()
  endif()
endfunction()
