# Shared helpers for the project's module targets.
#
#   tavix_module(NAME SOURCES a.cpp ... [DEPS target ...] [PRIVATE_DEPS ...])
#     A static library from one module folder. Headers are included by their
#     path from the repository root: #include "platform/values/Value.h".
#   tavix_tests(NAME SOURCES tests/a.cpp ... [DEPS target ...] [COST seconds])
#     A gtest executable NAME in <build>/bin, each test case its own CTest
#     entry (discovered when ctest runs, so building stays fast); in the
#     sanitizer trees each suite of a program without COST. COST is the
#     usual time of one of its cases, for programs whose cases run long: ctest
#     starts the costliest first, so that a run without timings of an earlier
#     one (a fresh checkout) does not end on a few long cases one after
#     another while the other slots stand idle. ctest's own timings of earlier
#     runs replace it.
#   tavix_executable(NAME SOURCES ... [DEPS ...])

# A test's time limit only catches hangs. It is the same in every tree: the
# test command runs a tree's tests beside the next tree's build, and a real
# download that takes 25 s on an idle machine took 90 s on a crowded one.
set(TAVIX_TEST_TIMEOUT 300)
# Every test program's environment under ctest.
set(TAVIX_TEST_ENVIRONMENT QT_QPA_PLATFORM=offscreen)

set(TAVIX_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
# The sanitizer trees compile what the normal tree compiles with -Werror;
# their own warnings (clang's, or g++'s at another optimisation level) are
# shown but do not stop the build.
if(TAVIX_SANITIZE OR TAVIX_SANITIZE_THREAD)
  list(REMOVE_ITEM TAVIX_WARNINGS -Werror)
endif()

if(TAVIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  # Position-dependent programs: a position-independent one applies millions
  # of relocations of the sanitizer's metadata at every start (1.5 s per run
  # of a probe instead of 0.5 s).
  add_link_options(-fsanitize=address,undefined -no-pie)
endif()
if(TAVIX_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

function(_tavix_common target)
  target_compile_options(${target} PRIVATE ${TAVIX_WARNINGS})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  # The thread sanitizer's fixed memory layout fails under the large
  # address-space randomisation of recent kernels: the tree's programs run
  # under ctest with randomisation off, however ctest is called.
  get_target_property(type ${target} TYPE)
  # The fuzzer's coverage hooks serve only the code a fuzz target feeds: the
  # test support (testing/, but for the fuzz targets) is compiled without
  # them, as are the test programs (tavix_tests), a fifth less to compile.
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(TAVIX_FUZZ AND folder MATCHES "^testing(/|$)" AND NOT folder MATCHES "^testing/fuzz(/|$)")
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  if(TAVIX_SANITIZE_THREAD AND type STREQUAL "EXECUTABLE")
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR setarch ${CMAKE_HOST_SYSTEM_PROCESSOR} -R)
  endif()
endfunction()

function(tavix_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    _tavix_common(${name})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    tavix_build_less(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

function(tavix_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  _tavix_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  tavix_build_less(${name})
  # A new list of the start path's functions lays the program out anew.
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${TAVIX_START_FUNCTIONS})
endfunction()

function(tavix_tests name)
  cmake_parse_arguments(ARG "" "COST" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  _tavix_common(${name})
  # A test program's own code (its cases, fixtures and fakes) is compiled
  # without optimisation: its compile is most of a tree's build (a unity
  # batch of test cases takes 37 % less time at -O0 than at -O1 under the
  # address sanitizer, 27 % than at -O2 in the normal tree), and the code
  # under test keeps its tree's level in its libraries. Not in the
  # thread-sanitizer tree, whose instrumentation of unoptimised code
  # compiles no faster.
  if(NOT TAVIX_SANITIZE_THREAD)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  if(TAVIX_FUZZ)
    target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} testing_main Threads::Threads)
  set(cost)
  if(ARG_COST)
    set(cost COST ${ARG_COST})
  endif()
  tavix_build_less(${name} TESTS)
  # Tests find fixtures and the built programs through testing/BuildPaths.h.
  if((TAVIX_SANITIZE OR TAVIX_SANITIZE_THREAD) AND NOT ARG_COST)
    _tavix_suite_tests(${name})
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    TEST_PREFIX "${name}."
    PROPERTIES ENVIRONMENT "${TAVIX_TEST_ENVIRONMENT}"
               TIMEOUT ${TAVIX_TEST_TIMEOUT} ${cost})
endfunction()

# A sanitizer tree runs each suite of a program of short cases in one
# process: there a process's start and exit (the sanitizer's shadow memory,
# the leak check) cost 0.1-0.4 s, more than most cases. The suites are listed
# when ctest runs, as gtest_discover_tests lists cases.
function(_tavix_suite_tests name)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake)
  get_target_property(emulator ${name} CROSSCOMPILING_EMULATOR)
  if(NOT emulator)
    set(emulator "")
  endif()
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(EXECUTABLE [==[$<TARGET_FILE:${name}>]==])
if(EXISTS \"\${EXECUTABLE}\")
  if(NOT EXISTS [==[${out}]==] OR NOT [==[${out}]==] IS_NEWER_THAN \"\${EXECUTABLE}\" OR
     NOT [==[${out}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")
    set(EMULATOR [==[${emulator}]==])
    set(PREFIX [==[${name}.]==])
    set(OUT [==[${out}]==])
    set(WORKDIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
    set(ENVIRONMENT [==[${TAVIX_TEST_ENVIRONMENT}]==])
    set(TIMEOUT ${TAVIX_TEST_TIMEOUT})
    include([==[${CMAKE_SOURCE_DIR}/cmake/SuiteTests.cmake]==])
  endif()
  include([==[${out}]==])
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

function(tavix_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  _tavix_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/BuildLess.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/StartFunctions.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Fuzz.cmake)
