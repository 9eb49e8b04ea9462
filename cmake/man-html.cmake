# Makes one manual page HTML, for a Windows user who has no man:
# cmake -DMANDOC=... -DPAGE=man/NAME.1 -DOUTPUT=NAME.html -P man-html.cmake
# -DPAGES=... lists the set's pages by file name: a cross-reference to one
# of them leads to its HTML file beside this one; any other, such as
# cmp(1), which no package holds, stays plain text. A page of section 1 is
# NAME.html, one of another section NAME.SECTION.html: testsets(1), the
# command, and testsets(7), the rules, stand side by side.
cmake_minimum_required(VERSION 3.22)
execute_process(COMMAND "${MANDOC}" -Thtml -Ofragment,man=%N.%S.html "${PAGE}"
    OUTPUT_FILE "${OUTPUT}.new" RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "mandoc could not make ${OUTPUT} of ${PAGE}")
endif()
file(READ "${OUTPUT}.new" body)
string(REGEX REPLACE "(<a class=\"Xr\" href=\"[^\"]*)\\.1\\.html\">" "\\1.html\">" body "${body}")
string(REGEX MATCHALL "<a class=\"Xr\" href=\"[^\"]*\\.html\">" links "${body}")
list(REMOVE_DUPLICATES links)
foreach(link IN LISTS links)
    string(REGEX REPLACE ".*href=\"([^\"]*)\\.html\">" "\\1" linked "${link}")
    if(NOT linked IN_LIST PAGES)
        string(REPLACE "${link}" "<a class=\"Xr\">" body "${body}")
    endif()
endforeach()
get_filename_component(name "${PAGE}" NAME)
file(WRITE "${OUTPUT}" "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>${name}</title>\n</head>\n<body>\n${body}</body>\n</html>\n")
file(REMOVE "${OUTPUT}.new")
