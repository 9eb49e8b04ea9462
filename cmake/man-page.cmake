# Makes one installed manual page whole: each line `.\" shared: NAME` of
# the page is replaced with man/shared/NAME.mdoc, the text that all the
# programs' pages share, written once:
# cmake -DPAGE=man/PROGRAM.1 -DOUTPUT=build/man/PROGRAM.1 -P man-page.cmake
file(READ "${PAGE}" text)
get_filename_component(dir "${PAGE}" DIRECTORY)
string(REGEX MATCHALL "\\.\\\\\" shared: [a-z-]+\n" markers "${text}")
foreach(marker IN LISTS markers)
    string(REGEX REPLACE ".* shared: ([a-z-]+)\n" "\\1" name "${marker}")
    if(NOT EXISTS "${dir}/shared/${name}.mdoc")
        message(FATAL_ERROR "${PAGE} takes man/shared/${name}.mdoc, which is not there")
    endif()
    file(READ "${dir}/shared/${name}.mdoc" shared)
    string(REPLACE "${marker}" "${shared}" text "${text}")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
