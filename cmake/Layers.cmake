# The library layers, bottom up, and the checks that keep every link and every
# include pointing down.
#
# A layer is a rank and the source folders whose libraries belong to it. A
# library may use its own layer and any layer of a lower rank; two layers of
# one rank stand side by side and never use each other. A library in a layer
# folder that links a project library outside every layer (test support, for
# instance) breaks the rule too. Test programs, probes, benchmarks and fuzz
# targets stand above everything and are not checked.
#
# The top folders are ranked too (TAVIX_AREAS): whatever layer the map gives
# it, a library or source under one of them uses only its own top folder and
# lower ones. So a folder the map puts in a layer above where it lives (an
# sdk/ folder in the application layer), or one the map leaves out, still
# cannot reach up: nothing under sdk/ links or includes a measurement library.
#
# Qt belongs to the views: only the libraries of TAVIX_QT_LIBRARIES link it.
# Every other library of a layer or a top folder is plain C++ and runs
# headless, so it links neither a Qt library (imported or not) nor one of
# those libraries, through which Qt would come too.
#
#   tavix_check_library_layers(ROOT)
#     At the end of configuration: fails on a library below ROOT, of a layer
#     or a top folder, whose direct links point up or sideways or bring Qt
#     below the views (every project library is in a layer, so direct links
#     cover the whole graph). The links are read as the link line gets them:
#     the library's links and link options, private and interface, targets
#     named inside generator expressions, and what an outside (imported)
#     library brings, followed to its end (its interface links and options,
#     the file or name it stands for), so Qt is found however it is named
#     (a pkg-config target, -lQt6Core, a path to libQt6Core.so).
#   cmake -DTAVIX_LAYER_ROOT=<dir> -P cmake/Layers.cmake
#     Fails on an #include, quoted or in angle brackets, in the C and C++
#     sources, headers and included fragments (.inc, .hpp, ...) of a layer or
#     a top folder (tests left out) that names a file of a higher or a
#     sibling layer, of a project folder outside every layer, or of a higher
#     top folder. A quoted name is looked up beside the includer first, as
#     the compiler does, then from the root; a name that finds no file (a
#     header generated at build time) is checked by its path all the same.
include_guard(GLOBAL)

# name rank folder... (folders relative to the repository root)
set(TAVIX_LAYERS
  "platform 0 platform"
  "sdk-core 1 sdk/utilities sdk/promises sdk/core sdk/data-coder"
  "sdk-services 2 sdk/installations sdk/transport sdk/messaging sdk/remote-config"
  "measurement-messages 3 measurement/messages"
  "measurement-types 4 measurement/types"
  "measurement-base 5 measurement/base"
  "measurement-features 6 measurement/features"
  "measurement-script 6 measurement/script"
  "measurement-engine 7 measurement/engine"
  "application 8 Tavix_YouTube resources")
# The top folders, bottom up; the folders of one entry share a rank.
set(TAVIX_AREAS platform sdk measurement "Tavix_YouTube resources")
# Folders of the project that hold no layer: what includes or links them from
# a layer folder points up.
set(TAVIX_UNLAYERED_FOLDERS testing bench)
# The libraries that may link Qt: the views and the application above them.
# By name, as the view models' library is defined in the views' folder.
set(TAVIX_QT_LIBRARIES Tavix_YouTube_ui Tavix_YouTube_app)

# The layer (name and rank) of a path relative to the root; empty name and
# rank -1 when it stands in no layer.
function(tavix_layer_of_path path out_name out_rank)
  set(name "")
  set(rank -1)
  foreach(entry IN LISTS TAVIX_LAYERS)
    string(REPLACE " " ";" fields "${entry}")
    list(POP_FRONT fields layer_name layer_rank)
    foreach(folder IN LISTS fields)
      if(path STREQUAL folder OR path MATCHES "^${folder}/")
        set(name ${layer_name})
        set(rank ${layer_rank})
      endif()
    endforeach()
  endforeach()
  set(${out_name} "${name}" PARENT_SCOPE)
  set(${out_rank} ${rank} PARENT_SCOPE)
endfunction()

# The top folder (from TAVIX_AREAS) and its rank of a path relative to the
# root; empty name and rank -1 when it stands under none.
function(tavix_area_of_path path out_name out_rank)
  set(name "")
  set(rank -1)
  set(index 0)
  foreach(entry IN LISTS TAVIX_AREAS)
    string(REPLACE " " ";" folders "${entry}")
    foreach(folder IN LISTS folders)
      if(path STREQUAL folder OR path MATCHES "^${folder}/")
        set(name ${folder})
        set(rank ${index})
      endif()
    endforeach()
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out_name} "${name}" PARENT_SCOPE)
  set(${out_rank} ${rank} PARENT_SCOPE)
endfunction()

function(_tavix_is_unlayered path out)
  set(result FALSE)
  foreach(folder IN LISTS TAVIX_UNLAYERED_FOLDERS)
    if(path STREQUAL folder OR path MATCHES "^${folder}/")
      set(result TRUE)
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# Whether a user in layer (user_name, user_rank) may use a layer (name, rank).
function(_tavix_layer_allows user_name user_rank name rank out)
  if(name STREQUAL user_name OR (NOT rank EQUAL -1 AND rank LESS user_rank))
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Whether what stands at user_path may use what stands at path (both relative
# to the root). When it may not, out_user and out_used name the two sides for
# the message: their layers, or their top folders ("under sdk/") when only
# those forbid it; both are empty when it may. The layer rule binds a user in
# a layer; it leaves out a used path outside every layer and every unlayered
# folder when the call passes SKIP_OUTSIDE. The top folders bind every user
# under one.
function(_tavix_use_fault user_path path out_user out_used)
  cmake_parse_arguments(ARG "SKIP_OUTSIDE" "" "" ${ARGN})
  tavix_layer_of_path("${user_path}" user_name user_rank)
  tavix_layer_of_path("${path}" name rank)
  set(layer_rule TRUE)
  if(user_name STREQUAL "")
    set(layer_rule FALSE)
  elseif(name STREQUAL "" AND ARG_SKIP_OUTSIDE)
    _tavix_is_unlayered("${path}" unlayered)
    if(NOT unlayered)
      set(layer_rule FALSE)
    endif()
  endif()
  set(user "")
  set(used "")
  set(allowed TRUE)
  if(layer_rule)
    _tavix_layer_allows(${user_name} ${user_rank} "${name}" ${rank} allowed)
  endif()
  if(NOT allowed)
    set(user "${user_name}")
    set(used "${name}")
    if(name STREQUAL "")
      set(used "no layer")
    endif()
  else()
    tavix_area_of_path("${user_path}" user_area user_area_rank)
    tavix_area_of_path("${path}" area area_rank)
    if(NOT user_area_rank EQUAL -1 AND area_rank GREATER user_area_rank)
      set(user "under ${user_area}/")
      set(used "under ${area}/")
    endif()
  endif()
  set(${out_user} "${user}" PARENT_SCOPE)
  set(${out_used} "${used}" PARENT_SCOPE)
endfunction()

function(_tavix_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _tavix_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(_tavix_target_path target root out_path)
  get_target_property(source_dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH path ${root} ${source_dir})
  set(${out_path} "${path}" PARENT_SCOPE)
endfunction()

# Whether a link item or link option names Qt: an imported Qt target
# (Qt6::Widgets, Qt::Core), also inside a generator expression, or a Qt
# library by file or -l name (-lQt6Core, "SHELL:-l Qt6Core", -l:libQt6Core.so).
function(_tavix_is_qt_link link out)
  if(link MATCHES "(^|[^A-Za-z0-9_])Qt[0-9]*::" OR link MATCHES "(^|[/: ]|-l)(lib)?Qt[0-9]+[A-Z]")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The targets an item names: itself when it is one, else the targets named
# inside its generator expressions ($<LINK_ONLY:x>, $<$<CONFIG:Debug>:x>,
# $<TARGET_FILE:x>).
function(_tavix_item_targets item out)
  set(found "")
  if(TARGET "${item}")
    set(found "${item}")
  elseif(item MATCHES "\\$<")
    string(REGEX MATCHALL "[A-Za-z0-9_.+-]+(::[A-Za-z0-9_.+-]+)*" tokens "${item}")
    foreach(token IN LISTS tokens)
      if(TARGET "${token}")
        list(APPEND found "${token}")
      endif()
    endforeach()
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# What an outside library puts on its users' link lines: its interface links
# and link options, and the files and names it stands for, in every
# configuration it was imported for.
function(_tavix_outside_items target out)
  set(properties INTERFACE_LINK_LIBRARIES INTERFACE_LINK_LIBRARIES_DIRECT INTERFACE_LINK_OPTIONS)
  get_target_property(imported ${target} IMPORTED)
  if(imported)
    get_target_property(configurations ${target} IMPORTED_CONFIGURATIONS)
    set(suffixes "")
    if(configurations)
      foreach(configuration IN LISTS configurations)
        string(TOUPPER "${configuration}" configuration)
        list(APPEND suffixes "_${configuration}")
      endforeach()
    endif()
    foreach(suffix "" ${suffixes})
      list(APPEND properties IMPORTED_LOCATION${suffix} IMPORTED_IMPLIB${suffix} IMPORTED_LIBNAME${suffix}
           IMPORTED_LINK_INTERFACE_LIBRARIES${suffix})
    endforeach()
  endif()
  _tavix_property_values(${target} items ${properties})
  set(${out} "${items}" PARENT_SCOPE)
endfunction()

# The faults, if any, of the library target (at user_path) linking item: lines
# for the message, or empty. `how` says how the item came: "links" for a link
# of the target's own, "has the link option" for an option of its own, then
# "<how> <outside library>, which brings" for what an outside library puts on
# the link line. Qt is refused by name wherever it comes from; an outside
# library (imported, or built from its own sources in the instrumented tree,
# cmake/InstrumentedLibraries.cmake) is followed to its end, so Qt or a
# project library it brings counts as linked by the target; a project
# library is checked against the layers (its own links are checked as its
# own). `seen` holds the outside libraries followed so far.
function(_tavix_item_faults target user_path item how root seen out)
  set(faults "")
  string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
  _tavix_item_targets("${item}" used)
  if(NOT target IN_LIST TAVIX_QT_LIBRARIES)
    _tavix_is_qt_link("${item}" qt)
    set(views "")
    foreach(link IN LISTS used)
      if(link IN_LIST TAVIX_QT_LIBRARIES)
        set(views TRUE)
      endif()
    endforeach()
    if(qt OR views)
      set(${out} "\n  ${target} ${how} ${item} (Qt, for the views only)" PARENT_SCOPE)
      return()
    endif()
  endif()
  foreach(link IN LISTS used)
    get_target_property(aliased ${link} ALIASED_TARGET)
    if(aliased)
      set(link ${aliased})
    endif()
    get_target_property(imported ${link} IMPORTED)
    get_target_property(outside ${link} TAVIX_OUTSIDE_LIBRARY)
    if(imported OR outside)
      if(link IN_LIST seen)
        continue()
      endif()
      _tavix_outside_items(${link} brought)
      foreach(next IN LISTS brought)
        _tavix_item_faults(${target} "${user_path}" "${next}" "${how} ${link}, which brings" ${root}
                           "${seen};${link}" fault)
        string(APPEND faults "${fault}")
      endforeach()
      continue()
    endif()
    _tavix_target_path(${link} ${root} path)
    _tavix_use_fault("${user_path}" "${path}" user used_side)
    if(NOT used_side STREQUAL "")
      string(APPEND faults "\n  ${target} (${user}) ${how} ${link} (${used_side}, ${path})")
    endif()
  endforeach()
  set(${out} "${faults}" PARENT_SCOPE)
endfunction()

# The values of the target's properties, one list.
function(_tavix_property_values target out)
  set(values "")
  foreach(property IN LISTS ARGN)
    get_target_property(value ${target} ${property})
    if(value)
      list(APPEND values ${value})
    endif()
  endforeach()
  set(${out} "${values}" PARENT_SCOPE)
endfunction()

function(tavix_check_library_layers root)
  _tavix_collect_targets(${root} targets)
  set(problems "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY)$")
      continue()
    endif()
    _tavix_target_path(${target} ${root} user_path)
    tavix_layer_of_path("${user_path}" user_name user_rank)
    tavix_area_of_path("${user_path}" user_area user_area_rank)
    if(user_name STREQUAL "" AND user_area STREQUAL "")
      continue()
    endif()
    # Its links and link options, private (but an interface library's) and
    # those it hands its users.
    set(link_properties INTERFACE_LINK_LIBRARIES INTERFACE_LINK_LIBRARIES_DIRECT)
    set(option_properties INTERFACE_LINK_OPTIONS)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND link_properties LINK_LIBRARIES)
      list(APPEND option_properties LINK_OPTIONS)
    endif()
    _tavix_property_values(${target} links ${link_properties})
    foreach(link IN LISTS links)
      _tavix_item_faults(${target} "${user_path}" "${link}" "links" ${root} "" problem)
      string(APPEND problems "${problem}")
    endforeach()
    _tavix_property_values(${target} options ${option_properties})
    foreach(option IN LISTS options)
      _tavix_item_faults(${target} "${user_path}" "${option}" "has the link option" ${root} "" problem)
      string(APPEND problems "${problem}")
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "Library links that point up or sideways, or bring Qt below the views:${problems}\n"
                        "Libraries link downward only, and only the views link Qt: see TAVIX_LAYERS, TAVIX_AREAS "
                        "and TAVIX_QT_LIBRARIES in cmake/Layers.cmake.")
  endif()
endfunction()

# The first folders of the project's paths: the top folders, the first
# folder of each layer folder and the folders outside every layer.
function(_tavix_project_folders out)
  set(folders ${TAVIX_UNLAYERED_FOLDERS})
  foreach(entry IN LISTS TAVIX_AREAS TAVIX_LAYERS)
    string(REPLACE " " ";" fields "${entry}")
    foreach(field IN LISTS fields)
      if(field MATCHES "^([A-Za-z_][^/]*)")
        list(APPEND folders "${CMAKE_MATCH_1}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(${out} "${folders}" PARENT_SCOPE)
endfunction()

# The project file (relative to the root) that the include line of file
# names, or empty for a system header. A quoted name is looked up beside the
# includer first, as the compiler does, so that a relative name
# ("../base/Thing.h") is checked too; then, like a name in angle brackets,
# from the root. A name that finds no file (a header generated at build time,
# or one that is gone) is still checked by its path: from the root when it
# begins with a project folder (a generated header lies at the path of the
# folder it serves: measurement/messages/APMPBSlots.h), else, when quoted,
# beside the includer; any other name is a system header.
function(_tavix_included_file root file line project_folders out)
  set(${out} "" PARENT_SCOPE)
  if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]*)[\">]")
    return()
  endif()
  set(quote "${CMAKE_MATCH_1}")
  set(name "${CMAKE_MATCH_2}")
  get_filename_component(folder "${file}" DIRECTORY)
  set(beside "${folder}/${name}")
  set(from_root "${name}")
  cmake_path(NORMAL_PATH beside)
  cmake_path(NORMAL_PATH from_root)
  set(candidates "${from_root}")
  if(quote STREQUAL "\"")
    list(PREPEND candidates "${beside}")
  endif()
  foreach(candidate IN LISTS candidates)
    if(NOT candidate MATCHES "^\\.\\./" AND EXISTS ${root}/${candidate} AND NOT IS_DIRECTORY ${root}/${candidate})
      set(${out} "${candidate}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  string(REGEX REPLACE "/.*" "" first "${from_root}")
  list(FIND project_folders "${first}" project)  # (script mode knows no IN_LIST)
  if(NOT project EQUAL -1)
    set(${out} "${from_root}" PARENT_SCOPE)
  elseif(quote STREQUAL "\"" AND NOT beside MATCHES "^\\.\\./")
    set(${out} "${beside}" PARENT_SCOPE)
  endif()
endfunction()

# The include check, in script mode.
function(tavix_check_include_layers root)
  # The layer folders in the map's order, then what else lies under the top
  # folders.
  set(folders "")
  foreach(entry IN LISTS TAVIX_LAYERS)
    string(REPLACE " " ";" fields "${entry}")
    list(POP_FRONT fields layer_name layer_rank)
    list(APPEND folders ${fields})
  endforeach()
  foreach(entry IN LISTS TAVIX_AREAS)
    string(REPLACE " " ";" fields "${entry}")
    list(APPEND folders ${fields})
  endforeach()
  # Every C and C++ source and header, included fragments too.
  set(files "")
  foreach(folder IN LISTS folders)
    file(GLOB_RECURSE found RELATIVE ${root} ${root}/${folder}/*)
    list(FILTER found INCLUDE REGEX "\\.(h|hh|hpp|hxx|h\\+\\+|inc|inl|ipp|tpp|c|cc|cpp|cxx|c\\+\\+)$")
    list(APPEND files ${found})
  endforeach()
  list(REMOVE_DUPLICATES files)
  _tavix_project_folders(project_folders)
  set(problems "")
  foreach(file IN LISTS files)
    if(file MATCHES "/tests/")
      continue()
    endif()
    file(STRINGS ${root}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
      _tavix_included_file(${root} "${file}" "${line}" "${project_folders}" included)
      if(included STREQUAL "")
        continue()
      endif()
      _tavix_use_fault("${file}" "${included}" user used SKIP_OUTSIDE)
      if(NOT used STREQUAL "")
        string(APPEND problems "\n  ${file} (${user}) includes ${included} (${used})")
      endif()
    endforeach()
  endforeach()
  if(problems)
    message(FATAL_ERROR "Includes that point up or sideways:${problems}\n"
                        "Libraries use lower layers only: see TAVIX_LAYERS and TAVIX_AREAS in cmake/Layers.cmake.")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT TAVIX_LAYER_ROOT)
    message(FATAL_ERROR "usage: cmake -DTAVIX_LAYER_ROOT=<dir> -P cmake/Layers.cmake")
  endif()
  tavix_check_include_layers(${TAVIX_LAYER_ROOT})
  message(STATUS "Every include points down")
endif()
