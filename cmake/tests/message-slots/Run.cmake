# Runs the slot generator over one fixture schema, as the build does:
#
#   cmake -DSCHEMA=<fixture>.proto -DWORK=<own folder> -DPROTOC=<protoc>
#         -DPYTHON=<python3> -DPROTO_DIR=<nanopb's proto folder> -P Run.cmake
#
# A schema the model cannot hold prints the generator's refusal (the test
# matches it) and fails. ok.proto is generated twice: the second run, over
# the same descriptors, must leave the files untouched, or every build after a
# change to the schema's comments would compile all their users again.
cmake_minimum_required(VERSION 3.25)
get_filename_component(here ${CMAKE_CURRENT_LIST_FILE} DIRECTORY)
get_filename_component(root ${here}/../../.. ABSOLUTE)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(
  COMMAND ${PROTOC} -I${here} -I${root}/measurement/messages -I${PROTO_DIR} --include_imports
          -o${WORK}/schema.pb ${here}/${SCHEMA}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "protoc failed on ${SCHEMA}")
endif()

set(header ${WORK}/out/APMPBSlots.h)
set(source ${WORK}/out/APMPBMessageTypes.cpp)
function(generate)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION=python ${PYTHON}
            ${root}/cmake/generate_message_slots.py ${WORK}/schema.pb ${header} ${source}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the generator refused ${SCHEMA}")
  endif()
endfunction()

generate()
# Both files made an hour old: a run that wrote them again would make them new.
foreach(file ${header} ${source})
  execute_process(COMMAND touch -d "1 hour ago" ${file})
  file(TIMESTAMP ${file} before "%s")
  list(APPEND times ${before})
endforeach()
generate()
foreach(file ${header} ${source})
  file(TIMESTAMP ${file} after "%s")
  list(POP_FRONT times before)
  if(NOT after STREQUAL before)
    message(FATAL_ERROR "a second run wrote ${file} again")
  endif()
endforeach()
message(STATUS "generated ${SCHEMA} once")
