# Runs one example program in a folder of its own and compares the picture it writes with the
# one the README shows. VORNIX_UPDATE_REFERENCE=1 in the environment writes the README's picture
# instead.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${PROGRAM} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE result OUTPUT_VARIABLE out
    ERROR_VARIABLE err)
message(STATUS "${out}${err}")
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} failed (${result})")
endif()
set(picture ${WORK_DIR}/${NAME}.png)
if(NOT EXISTS ${picture})
    message(FATAL_ERROR "${PROGRAM} wrote no ${NAME}.png")
endif()
if("$ENV{VORNIX_UPDATE_REFERENCE}" STREQUAL "1")
    file(COPY_FILE ${picture} ${REFERENCE})
    message(STATUS "written ${REFERENCE}")
    return()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${picture} ${REFERENCE} RESULT_VARIABLE differs)
if(differs)
    message(FATAL_ERROR "${picture} differs from ${REFERENCE}, the README's picture; if the change is meant, "
                        "run the test again with VORNIX_UPDATE_REFERENCE=1 to replace it")
endif()
