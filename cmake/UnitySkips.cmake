# Sources that keep a translation unit of their own in unity builds
# (cmake/BuildLess.cmake). The helpers that several sources of a module share
# are defined once, in the module's internal header (for example
# measurement/engine/internal/APMEngineSupport.h), and helpers that differ
# have names of their own, so no source needs one at present. A source that
# defines a name which can be neither shared nor renamed cheaply is listed
# here with its reason.
#
#   tavix_own_unit(DIR source ...): the sources, relative to module folder DIR.
function(tavix_own_unit dir)
  list(TRANSFORM ARGN PREPEND ${CMAKE_SOURCE_DIR}/${dir}/)
  set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_SOURCE_DIR}/${dir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
