# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX=... -P check.cmake
# Configures and builds the guest project in WORK_DIR and fails on what
# testsets must not do to it: a warning, its own flags on the guest's
# program, a sets target or the testsets command, its package settings.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
    COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}/tests/guest" -B "${WORK_DIR}" -G "${GENERATOR}"
        -DCMAKE_CXX_COMPILER=${CXX} -DTESTSETS_SOURCE_DIR=${SOURCE_DIR}
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the guest does not configure:\n${out}${err}")
endif()
if("${out}${err}" MATCHES "CMake (Warning|Deprecation)|already been included")
    message(FATAL_ERROR "the guest configures with a warning:\n${out}${err}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK_DIR}" --target guest guest_library
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the guest does not build:\n${out}${err}")
endif()
execute_process(COMMAND "${WORK_DIR}/guest" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the guest draws the wrong value")
endif()

file(READ "${WORK_DIR}/compile_commands.json" commands)
string(REGEX MATCH "\"command\": \"[^\"]*guest\\.cpp[^\"]*\"" guest "${commands}")
if(guest STREQUAL "")
    message(FATAL_ERROR "no compile command for guest.cpp")
endif()
foreach(ours -Wall -Wextra -Wpedantic -ffunction-sections -fdata-sections common/src)
    string(FIND "${guest}" "${ours}" at)
    if(NOT at EQUAL -1)
        message(FATAL_ERROR "the guest's program is compiled with ${ours}: ${guest}")
    endif()
endforeach()

foreach(target IN ITEMS sets testsets)
    execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK_DIR}" --target ${target}
        OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE status)
    if(status EQUAL 0)
        message(FATAL_ERROR "the guest has our ${target} target")
    endif()
endforeach()
file(READ "${WORK_DIR}/CPackConfig.cmake" cpack)
if(NOT cpack MATCHES "set\\(CPACK_PACKAGE_NAME \"guest\"\\)" OR cpack MATCHES "input files of test sets")
    message(FATAL_ERROR "the guest's package settings are not its own")
endif()
file(READ "${WORK_DIR}/vendored/cmake_install.cmake" install)
if(install MATCHES "scrivlet")
    message(FATAL_ERROR "the guest installs our programs")
endif()
