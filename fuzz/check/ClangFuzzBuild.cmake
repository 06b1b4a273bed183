# Configures the source tree with clang and libFuzzer in a build folder of its own and builds one
# fuzz target, so that code GCC accepts but clang doesn't is caught before someone goes fuzzing.
#   cmake -DCOMPILER=<clang++> -DSOURCE=<source root> -DWORK=<folder> -DTARGET=<fuzz target>
#         -DJOBS=<n> -P <this file>
# The folder is kept between runs: a second run rebuilds only what changed.
if(NOT COMPILER OR COMPILER MATCHES "NOTFOUND$")
  message("SKIP: clang++ is not installed")
  return()
endif()
# clang++-14 → clang-14: the C compiler of the same installation.
get_filename_component(folder "${COMPILER}" DIRECTORY)
get_filename_component(name "${COMPILER}" NAME)
string(REPLACE "++" "" name "${name}")
# Only whether it compiles and links matters here: no optimisation, no debug information, and
# instrumentation only in the fuzz target's own file (it costs 40% of a file's compile time).
execute_process(COMMAND "${CMAKE_COMMAND}" -G Ninja -S "${SOURCE}" -B "${WORK}"
    "-DCMAKE_CXX_COMPILER=${COMPILER}" "-DCMAKE_C_COMPILER=${folder}/${name}"
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0 -DCMAKE_C_FLAGS_DEBUG=-O0
    -DQUILLMOOR_LIBFUZZER=ON -DQUILLMOOR_LIBFUZZER_TARGETS_ONLY=ON -DQUILLMOOR_LIBRARY_PCH=ON -DBUILD_TESTING=OFF
  RESULT_VARIABLE configured OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "couldn't configure the clang build:\n${output}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}" --target "${TARGET}-libfuzzer" -j "${JOBS}"
  RESULT_VARIABLE built OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "clang couldn't build ${TARGET}-libfuzzer:\n${output}")
endif()
message("built ${TARGET}-libfuzzer with ${COMPILER}")
