# Installation of the project's components, and the CMake package that finds them.
#
#   vornix_install_component(<target> [HEADERS <include dir>...] [DESTINATION <dir>])
#
# Installs one target of this project, whatever its kind, so that it works from any prefix:
# - a shared library goes to the library folder with a versioned soname (libX.so.MAJOR), a run
#   path of $ORIGIN (its sibling libraries beside it), and into the package's export set under
#   the same name as in the build tree: target Vornix.A.B is Vornix::A::B in both;
# - a program goes to the program folder with a run path of $ORIGIN/../<library folder>, so
#   that it starts without LD_LIBRARY_PATH, wherever the prefix is moved;
# - a module library (a plugin or an interpreter's extension) goes to DESTINATION with a run
#   path from there to the library folder.
# HEADERS names include folders whose contents are the target's public headers; `detail`
# folders in them are private and stay out. DESTINATION (relative to the prefix) overrides
# where the target goes. Examples:
#   vornix_install_component(Vornix.Triangles.IO HEADERS ${CMAKE_CURRENT_SOURCE_DIR}/include)
#   vornix_install_component(vornix-render)
#   vornix_install_component(some_python_module DESTINATION lib/python3/dist-packages)
#
# vornix_install_package() writes the package config once every component is declared; the
# root CMakeLists.txt calls it last.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VORNIX_PACKAGE_NAME Vornix.Rendering.KStlBase)
set(VORNIX_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/${VORNIX_PACKAGE_NAME})

# The run path from an installed folder (relative to the prefix) to the library folder.
function(vornix_origin_rpath folder out)
    if(IS_ABSOLUTE "${folder}")
        message(FATAL_ERROR "vornix_install_component: ${folder} must be relative to the prefix, "
                            "so that the prefix can be moved")
    endif()
    file(RELATIVE_PATH relative /prefix/${folder} /prefix/${CMAKE_INSTALL_LIBDIR})
    if(relative STREQUAL "")
        set(${out} "$ORIGIN" PARENT_SCOPE)
    else()
        set(${out} "$ORIGIN/${relative}" PARENT_SCOPE)
    endif()
endfunction()

function(vornix_install_component target)
    cmake_parse_arguments(ARG "" "DESTINATION" "HEADERS" ${ARGN})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
        set(folder ${CMAKE_INSTALL_LIBDIR})
        if(ARG_DESTINATION)
            set(folder ${ARG_DESTINATION})
        endif()
        string(REGEX REPLACE "^Vornix\\." "" exportName ${target})
        string(REPLACE "." "::" exportName ${exportName})
        vornix_origin_rpath(${folder} rpath)
        set_target_properties(${target} PROPERTIES
            VERSION ${PROJECT_VERSION}
            SOVERSION ${PROJECT_VERSION_MAJOR}
            EXPORT_NAME ${exportName}
            INSTALL_RPATH "${rpath}")
        install(TARGETS ${target} EXPORT VornixTargets
            LIBRARY DESTINATION ${folder}
            INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
    elseif(type STREQUAL "EXECUTABLE")
        set(folder ${CMAKE_INSTALL_BINDIR})
        if(ARG_DESTINATION)
            set(folder ${ARG_DESTINATION})
        endif()
        vornix_origin_rpath(${folder} rpath)
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
        install(TARGETS ${target} RUNTIME DESTINATION ${folder})
    elseif(type STREQUAL "MODULE_LIBRARY")
        if(NOT ARG_DESTINATION)
            message(FATAL_ERROR "vornix_install_component(${target}): a module needs DESTINATION")
        endif()
        vornix_origin_rpath(${ARG_DESTINATION} rpath)
        set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
        install(TARGETS ${target} LIBRARY DESTINATION ${ARG_DESTINATION})
    else()
        message(FATAL_ERROR "vornix_install_component(${target}): cannot install a target of type ${type}")
    endif()
    foreach(headers IN LISTS ARG_HEADERS)
        install(DIRECTORY ${headers}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
            FILES_MATCHING PATTERN "*.h"
            PATTERN detail EXCLUDE)
    endforeach()
    set_property(GLOBAL APPEND PROPERTY VORNIX_INSTALLED_COMPONENTS ${target})
endfunction()

function(vornix_install_package)
    install(EXPORT VornixTargets NAMESPACE Vornix:: FILE ${VORNIX_PACKAGE_NAME}Targets.cmake
        DESTINATION ${VORNIX_PACKAGE_DIR})
    configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/PackageConfig.cmake.in
        ${CMAKE_BINARY_DIR}/package/${VORNIX_PACKAGE_NAME}Config.cmake
        INSTALL_DESTINATION ${VORNIX_PACKAGE_DIR})
    write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/${VORNIX_PACKAGE_NAME}ConfigVersion.cmake
        COMPATIBILITY SameMajorVersion)
    install(FILES ${CMAKE_BINARY_DIR}/package/${VORNIX_PACKAGE_NAME}Config.cmake
                  ${CMAKE_BINARY_DIR}/package/${VORNIX_PACKAGE_NAME}ConfigVersion.cmake
        DESTINATION ${VORNIX_PACKAGE_DIR})
endfunction()
