# cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DPROGRAM=... -P check.cmake
# A program's files are read from the string literals of its code alone,
# and read again by the build once its source changes.
cmake_minimum_required(VERSION 3.22)
include("${SOURCE_DIR}/cmake/program-files.cmake")

# What a comment, a character literal or another string holds is no file.
file(WRITE "${WORK_DIR}/read.cpp" [=[
// Unlike latticor, it writes no "6.in".
/* Nor "7.in", nor
   "8.in". */
/** Nor "3.in", in a comment that ends in two stars. **/
int main() {
    out.open("1.in"); // and then "4.in"
    std::cout << '"' << "a \"5.in\" in a string; \"9.in\"" << '"';
    out.open("2.in"); out.open("1.in");
}
]=])
testset_program_files("${WORK_DIR}/read.cpp" files)
if(NOT files STREQUAL "1.in;2.in")
    message(FATAL_ERROR "read.cpp names 1.in and 2.in, not: ${files}")
endif()

# A copy of the tree, configured; then a file more in the program's code.
file(REMOVE_RECURSE "${WORK_DIR}/src" "${WORK_DIR}/build")
file(MAKE_DIRECTORY "${WORK_DIR}/src")
file(GLOB parts LIST_DIRECTORIES true "${SOURCE_DIR}/*")
foreach(part IN LISTS parts)
    get_filename_component(name "${part}" NAME)
    if(NOT EXISTS "${part}/CMakeCache.txt" AND NOT name MATCHES "^(\\.git|tests)$")
        file(COPY "${part}" DESTINATION "${WORK_DIR}/src")
    endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -S "${WORK_DIR}/src" -B "${WORK_DIR}/build"
    -G "${GENERATOR}" -DBUILD_TESTING=OFF -DTESTSET_INSTALL=OFF
    OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the copy does not configure:\n${err}")
endif()
file(STRINGS "${WORK_DIR}/build/programs.txt" before REGEX "^${PROGRAM} ")
file(APPEND "${WORK_DIR}/src/${PROGRAM}/${PROGRAM}.cpp"
    "static const char *const one_more = \"98.in\"; // not \"97.in\"\n")
# The build looks at its own inputs first.
if(GENERATOR MATCHES "Makefiles")
    set(check cmake_check_build_system)
elseif(GENERATOR MATCHES "Ninja")
    set(check build.ninja)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build "${WORK_DIR}/build" -- ${check}
    OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the copy does not configure again:\n${err}")
endif()
file(STRINGS "${WORK_DIR}/build/programs.txt" after REGEX "^${PROGRAM} ")
if(NOT after STREQUAL "${before} 98.in")
    message(FATAL_ERROR "after a file more in ${PROGRAM}.cpp, programs.txt reads '${after}', not '${before} 98.in'")
endif()
