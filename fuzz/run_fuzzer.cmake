# One bounded fuzzing run (the fuzz_<name> tests): a fresh copy of the seeds in the build tree
# becomes the working corpus, so the source tree is never written; crash, leak, time-out and
# out-of-memory inputs of this run are kept in WORK/artifacts.
# -D FUZZER, WORK, SEEDS (list), ARGS (list).

set(corpus ${WORK}/corpus)
set(artifacts ${WORK}/artifacts)
file(REMOVE_RECURSE ${corpus} ${artifacts})
file(MAKE_DIRECTORY ${corpus} ${artifacts})
foreach(dir ${SEEDS})
    if(NOT IS_DIRECTORY ${dir})
        message(FATAL_ERROR "seed corpus ${dir} does not exist")
    endif()
    file(GLOB seeds LIST_DIRECTORIES false ${dir}/*)
    if(seeds)
        file(COPY ${seeds} DESTINATION ${corpus})
    endif()
endforeach()

execute_process(
    COMMAND ${FUZZER} ${ARGS} -artifact_prefix=${artifacts}/ ${corpus}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${FUZZER} failed (${result}); the input that did it is in ${artifacts}")
endif()
