# The application's start path laid out together. StartFunctions.txt
# (written by scripts/start-order) lists the functions of the program's own
# code that run from its start until its window idles; the programs that
# link the application place them first in their code, in one stretch. The
# kernel maps code in 64 KB blocks around each page a program first
# touches: spread over the whole program, the start path kept nearly all of
# its code resident. A function the list does not name is only placed
# elsewhere. Needs lld (--symbol-ordering-file); the instrumented trees keep
# the linker's own order.
set(TAVIX_START_FUNCTIONS ${CMAKE_CURRENT_LIST_DIR}/StartFunctions.txt)

#   tavix_start_layout(TARGET)
#     Every program that links TARGET lays out the listed functions first.
function(tavix_start_layout target)
  if(TAVIX_LLD AND NOT TAVIX_SANITIZE AND NOT TAVIX_SANITIZE_THREAD AND EXISTS ${TAVIX_START_FUNCTIONS})
    target_link_options(${target} INTERFACE "LINKER:--symbol-ordering-file=${TAVIX_START_FUNCTIONS}"
                        "LINKER:--no-warn-symbol-ordering")
  endif()
endfunction()
