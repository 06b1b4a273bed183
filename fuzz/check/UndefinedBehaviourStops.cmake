# Builds UndefinedBehaviourStops.cpp with the libFuzzer build's flags and runs it over an input
# with undefined behaviour: the run must fail and leave that input as a crash artifact.
#   cmake -DCOMPILER=<clang++> -DFLAGS="<flags>" -DSOURCE=<file> -DWORK=<folder> -P <this file>
if(NOT COMPILER OR COMPILER MATCHES "NOTFOUND$")
  message("SKIP: clang++ is not installed")
  return()
endif()
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus")
execute_process(COMMAND "${COMPILER}" ${flags} -fsanitize=fuzzer -g -O1 "${SOURCE}" -o "${WORK}/target"
  RESULT_VARIABLE built ERROR_VARIABLE errors)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "couldn't build the target: ${errors}")
endif()
file(WRITE "${WORK}/corpus/overflow" "UB!")
execute_process(COMMAND "${WORK}/target" -runs=100 "-artifact_prefix=${WORK}/" "${WORK}/corpus"
  RESULT_VARIABLE ran OUTPUT_VARIABLE output ERROR_VARIABLE output)
file(GLOB artifacts "${WORK}/crash-*")
if(ran EQUAL 0 OR NOT artifacts)
  message(FATAL_ERROR "an undefined-behaviour report didn't stop the run and save its input:\n${output}")
endif()
list(GET artifacts 0 artifact)
file(READ "${artifact}" saved)
if(NOT saved STREQUAL "UB!")
  message(FATAL_ERROR "the saved input is not the one with undefined behaviour: ${saved}")
endif()
message("stopped and saved ${artifact}")
