# cmake -DBUILD_DIR=... -DWORK_DIR=... -DVERSION=... -DPROGRAMS=... -P check.cmake
# Makes the binary and the source package of BUILD_DIR with cpack, as a
# user would, into WORK_DIR, and fails on what they must hold and do not:
# the programs, stripped where `file` can tell, the manual pages and the
# license; the sources, and no build folder or git metadata.
file(REMOVE_RECURSE "${WORK_DIR}")
foreach(config CPackConfig.cmake CPackSourceConfig.cmake)
    execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${config} -B "${WORK_DIR}"
        WORKING_DIRECTORY "${BUILD_DIR}" OUTPUT_VARIABLE out ERROR_VARIABLE err
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR "${out}${err}" MATCHES "CMake Warning")
        message(FATAL_ERROR "cpack --config ${config} fails or warns:\n${out}${err}")
    endif()
endforeach()

file(GLOB binary "${WORK_DIR}/testsets-${VERSION}-*.tar.gz")
list(FILTER binary EXCLUDE REGEX "-Source\\.tar\\.gz$")
file(GLOB source "${WORK_DIR}/testsets-${VERSION}-Source.tar.gz")
list(LENGTH binary binaries)
if(NOT binaries EQUAL 1 OR source STREQUAL "")
    message(FATAL_ERROR "no package named with the version ${VERSION} in ${WORK_DIR}")
endif()

file(MAKE_DIRECTORY "${WORK_DIR}/unpacked")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${binary}"
    WORKING_DIRECTORY "${WORK_DIR}/unpacked" RESULT_VARIABLE status)
file(GLOB_RECURSE held RELATIVE "${WORK_DIR}/unpacked" "${WORK_DIR}/unpacked/*")
find_program(FILE_COMMAND file)
set(wanted_files share/man/man7/testsets.7 share/doc/testsets/LICENSE)
foreach(program IN LISTS PROGRAMS)
    list(APPEND wanted_files bin/${program} share/man/man1/${program}.1)
endforeach()
foreach(wanted IN LISTS wanted_files)
    set(found "")
    foreach(path IN LISTS held)
        if(path MATCHES "/${wanted}$")
            set(found "${WORK_DIR}/unpacked/${path}")
        endif()
    endforeach()
    if(found STREQUAL "")
        message(FATAL_ERROR "${binary} holds no ${wanted}")
    endif()
    if(FILE_COMMAND AND wanted MATCHES "^bin/")
        execute_process(COMMAND ${FILE_COMMAND} "${found}" OUTPUT_VARIABLE kind)
        if(NOT kind MATCHES ", stripped")
            message(FATAL_ERROR "${binary}: ${wanted} is not stripped: ${kind}")
        endif()
    endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${source}" OUTPUT_VARIABLE listing)
if(NOT listing MATCHES "/common/src/output\\.cpp\n")
    message(FATAL_ERROR "${source} holds no sources")
endif()
if(listing MATCHES "/(build[^/\n]*|testsets|\\.git)/")
    message(FATAL_ERROR "${source} holds more than the sources: ${CMAKE_MATCH_0}")
endif()
