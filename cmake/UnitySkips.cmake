# Sources that keep a translation unit of their own in unity builds
# (cmake/BuildLess.cmake): each defines, in an anonymous namespace, a helper
# or constant whose name another source of its target defines as well, and
# would clash with it in a batch. A new clash is added here with its reason.
#
#   tavix_own_unit(DIR source ...): the sources, relative to module folder DIR.
function(tavix_own_unit dir)
  list(TRANSFORM ARGN PREPEND ${CMAKE_SOURCE_DIR}/${dir}/)
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Tavix_YouTube/engine: its own Names/kNames table, as Quality.cpp has.
tavix_own_unit(Tavix_YouTube/engine DownloadStatus.cpp)
# platform/dispatch: their own kGenerous constant, each with its own value.
tavix_own_unit(platform/dispatch tests/ExitDrainTest.cpp tests/OperationQueueTest.cpp tests/SyncPrimitivesTest.cpp
  tests/TimerTest.cpp)
# platform/text: its own isQueryChar().
tavix_own_unit(platform/text Url.cpp)
# platform/values: its own sharedNull().
tavix_own_unit(platform/values Containers.cpp)
