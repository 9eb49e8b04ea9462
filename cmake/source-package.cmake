# Read by cpack itself, for each package it makes. In a git checkout the
# source package holds the tracked files alone: whatever else stands in the
# tree (a stray note, an editor's backup) is left out, as git would leave
# it out of a commit. Elsewhere the ignore rules of CMakeLists.txt hold.
if(CPACK_INSTALLED_DIRECTORIES AND EXISTS "${CPACK_TESTSET_SOURCE_DIR}/.git")
    execute_process(
        COMMAND git -c core.quotePath=false -C "${CPACK_TESTSET_SOURCE_DIR}"
            ls-files --others --directory
        OUTPUT_VARIABLE untracked RESULT_VARIABLE status ERROR_QUIET)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "git cannot list the untracked files of ${CPACK_TESTSET_SOURCE_DIR}")
    endif()
    string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" top "${CPACK_TESTSET_SOURCE_DIR}")
    string(REPLACE "\n" ";" untracked "${untracked}")
    foreach(path IN LISTS untracked)
        if(path STREQUAL "")
            continue()
        endif()
        string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" path "${path}")
        if(path MATCHES "/$")
            list(APPEND CPACK_IGNORE_FILES "^${top}/${path}")
        else()
            list(APPEND CPACK_IGNORE_FILES "^${top}/${path}$")
        endif()
    endforeach()
endif()
