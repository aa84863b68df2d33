# Runs loader-bench --smoke and checks that it ended well and printed each of
# its tables. BENCH: the program; WORK_DIR: its work directory.
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${BENCH} --smoke --work-dir ${WORK_DIR}
    OUTPUT_VARIABLE output
    RESULT_VARIABLE status)
message("${output}")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "loader-bench --smoke ended with status ${status}")
endif()
foreach(heading
        "## Reference kernel"
        "## Boot phases"
        "## Decoder builds"
        "## The image step against lzma_alone and xz"
        "## The emulated board's speed")
    string(FIND "${output}" "${heading}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "loader-bench --smoke printed no table under \"${heading}\"")
    endif()
endforeach()
