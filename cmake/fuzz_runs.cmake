# The fuzz targets of the fuzz side (build/fuzz) as CTest tests of the host
# side, two per target:
#   fuzz_<target>              a short bounded run from a scratch copy of
#                              fuzz/seeds/<target>/ (the repository's seeds
#                              are never written);
#   fuzz_<target>_regressions  every input kept in fuzz/regressions/<target>/,
#                              each run once.
# A failing input of a run is left in build/fuzz/runs/<target>/; keep it in
# the regression folder (fuzz/README.md).

set(LOADER_FUZZ_SECONDS 20 CACHE STRING "Seconds of fuzzing per target in the fuzz_<target> tests")

# loader_fuzz_runs(target MAX_LEN n [DICTIONARY file]): the two tests of
# build/fuzz/fuzz/<target>_fuzzer.
function(loader_fuzz_runs target)
    cmake_parse_arguments(RUN "" "MAX_LEN;DICTIONARY" "" ${ARGN})
    set(fuzzer ${LOADER_FUZZ_DIR}/fuzz/${target}_fuzzer)
    set(options -max_total_time=${LOADER_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 -max_len=${RUN_MAX_LEN}
                -print_final_stats=1)
    if(RUN_DICTIONARY)
        list(APPEND options -dict=${PROJECT_SOURCE_DIR}/fuzz/${RUN_DICTIONARY})
    endif()
    string(REPLACE ";" "|" options "${options}")
    add_test(NAME fuzz_${target}
        COMMAND ${CMAKE_COMMAND} -DMODE=fuzz -DFUZZER=${fuzzer} -DOPTIONS=${options}
                -DSEEDS=${PROJECT_SOURCE_DIR}/fuzz/seeds/${target} -DSCRATCH=${LOADER_FUZZ_DIR}/runs/${target}
                -P ${PROJECT_SOURCE_DIR}/cmake/run_fuzzer.cmake)
    add_test(NAME fuzz_${target}_regressions
        COMMAND ${CMAKE_COMMAND} -DMODE=replay -DFUZZER=${fuzzer} -DOPTIONS=-timeout=60|-rss_limit_mb=2048
                -DINPUTS=${PROJECT_SOURCE_DIR}/fuzz/regressions/${target}
                -DSCRATCH=${LOADER_FUZZ_DIR}/runs/${target}-regressions
                -P ${PROJECT_SOURCE_DIR}/cmake/run_fuzzer.cmake)
    set_tests_properties(fuzz_${target} PROPERTIES TIMEOUT 300)
    set_tests_properties(fuzz_${target}_regressions PROPERTIES TIMEOUT 300)
endfunction()

loader_fuzz_runs(stream_decoding MAX_LEN 4096)
loader_fuzz_runs(lp_print MAX_LEN 2048 DICTIONARY lp_print.dict)
# Every input that the image step accepts costs two links: small inputs only.
loader_fuzz_runs(image_stream MAX_LEN 64)
