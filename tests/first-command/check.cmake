# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX=... "-DPROGRAMS=..." -P check.cmake
# The README's first command, then its install, as a user runs them: a
# fresh build folder, the sets target alone built, and the install
# after it finds every file it installs, the manual pages among them.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} -S "${SOURCE_DIR}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    -DCMAKE_CXX_COMPILER=${CXX}
    OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "a fresh build folder does not configure:\n${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK_DIR}/build" --target sets -j 4
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the sets target does not build:\n${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --install "${WORK_DIR}/build" --prefix "${WORK_DIR}/prefix"
    OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the install after the sets target alone fails:\n${err}")
endif()
set(wanted bin/testsets share/doc/testsets/README.md share/doc/testsets/LICENSE share/man/man7/testsets.7
    share/man/man1/testsets.1)
foreach(program IN LISTS PROGRAMS)
    list(APPEND wanted bin/${program} share/man/man1/${program}.1)
    file(GLOB files RELATIVE "${SOURCE_DIR}/tests/expected/${program}"
        "${SOURCE_DIR}/tests/expected/${program}/*")
    foreach(file IN LISTS files)
        if(NOT EXISTS "${WORK_DIR}/build/sets/${program}/${file}")
            message(FATAL_ERROR "the sets target did not write sets/${program}/${file}")
        endif()
    endforeach()
endforeach()
foreach(file IN LISTS wanted)
    if(NOT EXISTS "${WORK_DIR}/prefix/${file}")
        message(FATAL_ERROR "${file} is not installed after the README's first command")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
