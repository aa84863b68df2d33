# Runs loader-bench --smoke and checks that it ended well and printed each of
# the tables asked for. BENCH: the program; WORK_DIR: its work directory;
# ARGUMENTS: more options, a list; HEADINGS: the tables' headings, a list.
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${BENCH} --smoke --work-dir ${WORK_DIR} ${ARGUMENTS}
    OUTPUT_VARIABLE output
    RESULT_VARIABLE status)
message("${output}")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "loader-bench --smoke ended with status ${status}")
endif()
foreach(heading IN LISTS HEADINGS)
    string(FIND "${output}" "## ${heading}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "loader-bench --smoke printed no table under \"## ${heading}\"")
    endif()
endforeach()
