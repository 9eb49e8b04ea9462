# Makes one manual page HTML, for a Windows user who has no man:
# cmake -DMANDOC=... -DPAGE=man/latticor.1 -DOUTPUT=latticor.html -P man-html.cmake
# A cross-reference to another page of the set leads to its HTML file.
execute_process(COMMAND "${MANDOC}" -Thtml -Ofragment,man=%N.html "${PAGE}"
    OUTPUT_FILE "${OUTPUT}.new" RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "mandoc could not make ${OUTPUT} of ${PAGE}")
endif()
file(READ "${OUTPUT}.new" body)
get_filename_component(name "${OUTPUT}" NAME_WE)
file(WRITE "${OUTPUT}" "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>${name}</title>\n</head>\n<body>\n${body}</body>\n</html>\n")
file(REMOVE "${OUTPUT}.new")
