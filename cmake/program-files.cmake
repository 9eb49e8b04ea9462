# testset_program_files(SOURCE VAR): the files a program's source writes,
# in their order, into VAR: each string literal "N.in" of its code, once.
# Comments, character literals and other strings are passed over whole,
# so that no comment can add or take a file.
function(testset_program_files source var)
    file(READ "${source}" text)
    # A ; would part a CMake list.
    string(REPLACE ";" " " text "${text}")
    set(literal "\"([^\"\\\\\n]|\\\\.)*\"")
    set(character "'([^'\\\\\n]|\\\\.)+'")
    set(line_comment "//[^\n]*")
    set(block_comment "/\\*([^*]|\\*+[^*/])*\\*+/")
    string(REGEX MATCHALL "${literal}|${character}|${line_comment}|${block_comment}" tokens
        "${text}")
    set(files)
    foreach(token IN LISTS tokens)
        if(token MATCHES "^\"([0-9]+\\.in)\"$" AND NOT CMAKE_MATCH_1 IN_LIST files)
            list(APPEND files ${CMAKE_MATCH_1})
        endif()
    endforeach()
    set(${var} ${files} PARENT_SCOPE)
endfunction()
