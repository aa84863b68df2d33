# Prints the size of the linked loader without its stream: what every image
# carries in front of the kernel.
execute_process(COMMAND ${SIZE} -A ${ELF} OUTPUT_VARIABLE sections RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "cannot read ${ELF}")
endif()
string(REGEX MATCH "\\.image +([0-9]+)" found "${sections}")
message(STATUS "loader: ${CMAKE_MATCH_1} bytes of code and texts in front of the stream")
