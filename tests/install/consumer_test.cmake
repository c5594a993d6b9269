# Run by ctest: install the build into a scratch prefix, move the prefix, build the consumer
# against the moved prefix alone and run it and the installed vornix-render.

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0)
        string(REPLACE ";" " " command "${ARGN}")
        message(FATAL_ERROR "failed (${result}): ${command}\n${out}\n${err}")
    endif()
    message(STATUS "${out}")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(staged ${WORK_DIR}/staged)
set(prefix ${WORK_DIR}/moved)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${staged})
# Nothing may point back at where it was installed or built.
file(RENAME ${staged} ${prefix})

# Every installed library and program finds its siblings through $ORIGIN, and through nothing else.
file(GLOB_RECURSE installed LIST_DIRECTORIES false ${prefix}/${LIBDIR}/*.so.* ${prefix}/bin/*)
list(LENGTH installed count)
if(count LESS 9)
    message(FATAL_ERROR "only ${count} libraries and programs installed: ${installed}")
endif()
foreach(file IN LISTS installed)
    if(IS_SYMLINK ${file})
        continue()
    endif()
    execute_process(COMMAND ${READELF} -d ${file} OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        continue()  # not an ELF file (a script)
    endif()
    if(dynamic MATCHES "\\(RPATH\\)")
        message(FATAL_ERROR "${file}: an old-style RPATH, which LD_LIBRARY_PATH cannot override")
    endif()
    if(NOT dynamic MATCHES "Library runpath: \\[([^\n]*)\\]")
        message(FATAL_ERROR "${file}: no run path")
    endif()
    set(runpath "${CMAKE_MATCH_1}")
    if(NOT runpath MATCHES "^\\$ORIGIN(/[A-Za-z0-9_./-]*)?$")
        message(FATAL_ERROR "${file}: run path ${runpath} is not $ORIGIN-relative")
    endif()
    if(file MATCHES "\\.so\\." AND NOT dynamic MATCHES "Library soname: \\[lib[A-Za-z0-9_.]*\\.so\\.[0-9]+\\]")
        message(FATAL_ERROR "${file}: no versioned soname")
    endif()
endforeach()

# The stl: a tetrahedron, 10 mm along each axis.
set(stl ${WORK_DIR}/tetrahedron.stl)
file(WRITE ${stl} "solid tetrahedron
facet normal 0 0 -1
outer loop
vertex 0 0 0
vertex 0 10 0
vertex 10 0 0
endloop
endfacet
facet normal 0 -1 0
outer loop
vertex 0 0 0
vertex 10 0 0
vertex 0 0 10
endloop
endfacet
facet normal -1 0 0
outer loop
vertex 0 0 0
vertex 0 0 10
vertex 0 10 0
endloop
endfacet
facet normal 1 1 1
outer loop
vertex 10 0 0
vertex 0 10 0
vertex 0 0 10
endloop
endfacet
endsolid tetrahedron
")

set(configure ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
if(CXX_LAUNCHER)
    list(APPEND configure -DCMAKE_CXX_COMPILER_LAUNCHER=${CXX_LAUNCHER})
endif()
run(${configure})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${WORK_DIR}/build/consumer ${stl} ${WORK_DIR}/consumer.png)
run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${prefix}/bin/vornix-render ${stl} -o ${WORK_DIR}/render.png
    --size 64x48 --samples 0 -q)
if(NOT EXISTS ${WORK_DIR}/render.png)
    message(FATAL_ERROR "the installed vornix-render wrote no picture")
endif()
