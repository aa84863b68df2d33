# Runs one fuzz target for CTest (cmake/fuzz_runs.cmake).
#
#   -DMODE=fuzz    fuzz from a fresh scratch copy of SEEDS; new inputs and any
#                  failing input stay in SCRATCH
#   -DMODE=replay  run every file in INPUTS once (none is no failure)
#
# FUZZER is the fuzz target, OPTIONS its libFuzzer options separated by "|".
foreach(variable MODE FUZZER SCRATCH)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "run_fuzzer.cmake: ${variable} is not set")
    endif()
endforeach()
if(NOT EXISTS ${FUZZER})
    message(FATAL_ERROR "${FUZZER} does not exist: build the project first")
endif()
string(REPLACE "|" ";" options "${OPTIONS}")

file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})

if(MODE STREQUAL "fuzz")
    file(GLOB seeds LIST_DIRECTORIES false ${SEEDS}/*)
    if(NOT seeds)
        message(FATAL_ERROR "no seed inputs in ${SEEDS}")
    endif()
    file(COPY ${seeds} DESTINATION ${SCRATCH}/corpus)
    execute_process(
        COMMAND ${FUZZER} ${options} -artifact_prefix=${SCRATCH}/ ${SCRATCH}/corpus
        WORKING_DIRECTORY ${SCRATCH}
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        file(GLOB found LIST_DIRECTORIES false ${SCRATCH}/crash-* ${SCRATCH}/leak-* ${SCRATCH}/timeout-*
             ${SCRATCH}/oom-*)
        message(FATAL_ERROR "${FUZZER} failed (${status}); the failing input: ${found}\n"
                            "Keep it as a regression case in the fuzz/regressions folder of this target.")
    endif()
elseif(MODE STREQUAL "replay")
    file(GLOB inputs LIST_DIRECTORIES false ${INPUTS}/*)
    if(NOT inputs)
        message(STATUS "no regression inputs in ${INPUTS}")
        return()
    endif()
    list(LENGTH inputs count)
    message(STATUS "replaying ${count} inputs from ${INPUTS}")
    # Given files, a libFuzzer target runs each once and stops.
    execute_process(
        COMMAND ${FUZZER} ${options} ${inputs}
        WORKING_DIRECTORY ${SCRATCH}
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${FUZZER} failed (${status}) on an input of ${INPUTS}")
    endif()
else()
    message(FATAL_ERROR "run_fuzzer.cmake: MODE is fuzz or replay, not ${MODE}")
endif()
