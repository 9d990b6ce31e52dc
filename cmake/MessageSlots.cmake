# The slot model's tables and names, generated from the schema's descriptors
# at build time (cmake/generate_message_slots.py says what it writes and from
# which facts).
#
#   tavix_message_slots(TARGET FROM nanopb_library)
#
# Reads the descriptor set that tavix_nanopb_library made for nanopb_library
# and writes, under <build>/generated/<TARGET>/, the slot names as
# <folder>/APMPBSlots.h (<folder> being this folder's path in the source tree,
# so that it is included as if it lay beside its sources) and the slot tables
# as APMPBMessageTypes.cpp, which joins TARGET's sources; TARGET's users see
# the header. They are made again exactly when the descriptor set or the
# generator changes, and a file whose text stays the same keeps its time.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/Nanopb.cmake)

set(TAVIX_MESSAGE_SLOTS_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/generate_message_slots.py CACHE INTERNAL "")

function(tavix_message_slots target)
  cmake_parse_arguments(ARG "" "FROM" "" ${ARGN})
  get_target_property(descriptor ${ARG_FROM} TAVIX_DESCRIPTOR_SET)
  if(NOT descriptor)
    message(FATAL_ERROR "tavix_message_slots: ${ARG_FROM} is not a tavix_nanopb_library")
  endif()
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(out ${CMAKE_BINARY_DIR}/generated/${target})
  set(header ${out}/${folder}/APMPBSlots.h)
  set(source ${out}/APMPBMessageTypes.cpp)

  # The generator runs on the interpreter that has Debian's protobuf module.
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${CMAKE_COMMAND} -E env PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION=python
            ${TAVIX_NANOPB_PYTHON} ${TAVIX_MESSAGE_SLOTS_GENERATOR} ${descriptor} ${header} ${source}
    DEPENDS ${descriptor} ${TAVIX_MESSAGE_SLOTS_GENERATOR}
    COMMENT "Generating the slot tables and names of ${folder}"
    VERBATIM)

  target_sources(${target} PRIVATE ${source} ${header})
  target_include_directories(${target} PUBLIC ${out})
endfunction()
