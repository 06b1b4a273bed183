# Precompiled headers: GoogleTest's and the standard library's for every test program, and Qt's for
# the application's files, which spend half their compile time parsing Qt when compiled on their own.
# That takes 5 to 35% off a compile. ccache compiles every file that uses one anew, so a build with a
# compiler launcher goes without unless asked.
if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(pch_default OFF)
else()
  set(pch_default ON)
endif()
option(QUILLMOOR_PCH "Precompile the headers nearly every file includes" ${pch_default})
set(QUILLMOOR_PCH_STANDARD <algorithm> <array> <chrono> <cstdint> <filesystem> <functional> <map> <memory>
  <mutex> <optional> <set> <string> <string_view> <thread> <vector> <nlohmann/json.hpp>)

# Several files of one area compiled as one: the headers they share are parsed, and the templates
# they share instantiated and compiled, once per batch instead of once per file. That halves the
# compile time of the test build. A file whose names clash with a neighbour's in a batch gets
# SKIP_UNITY_BUILD_INCLUSION, or better, names of its own. OFF compiles file by file, which rebuilds
# faster after editing one file. Batches of 16 rather than 8 compile a test area's files in about
# 30% less time (a sanitized instantiation is compiled once for twice as many files), for about a
# fifth more memory per compiler.
option(QUILLMOOR_UNITY "Compile each area's files in batches" ON)
set(QUILLMOOR_UNITY_BATCH 16)

# quillmoor_unity(<target>...): the target compiles its files in batches when QUILLMOOR_UNITY is on.
# In a batch every file but the first is an included one, where GCC takes a class built on a
# file-local type (a test fixture, a coroutine's frame) for a header's mistake.
#
# A target gets as many batches as its files come to in sixteens, rounded to the nearest, with the
# files spread evenly over them: a last batch of a few files costs nearly what a full one does (the
# headers and the templates they share), so 20 files compile as one batch in a quarter less time
# than as 16 and 4. Files given a UNITY_GROUP of their own (those whose file-local names clash with
# a neighbour's, but not with each other's) are batched apart, in their groups.
function(quillmoor_unity)
  if(QUILLMOOR_UNITY)
    foreach(target ${ARGN})
      get_target_property(sources ${target} SOURCES)
      set(batched)
      set(grouped OFF)
      foreach(source ${sources})
        get_source_file_property(alone ${source} SKIP_UNITY_BUILD_INCLUSION)
        get_source_file_property(group ${source} UNITY_GROUP)
        if(group)
          set(grouped ON)
        elseif(source MATCHES "\\.cpp$" AND NOT alone)
          list(APPEND batched ${source})
        endif()
      endforeach()
      list(LENGTH batched count)
      math(EXPR batches "(${count} + ${QUILLMOOR_UNITY_BATCH} / 2) / ${QUILLMOOR_UNITY_BATCH}")
      if(batches LESS 1)
        set(batches 1)
      endif()
      math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
      if(size LESS 1)
        set(size 1)
      endif()
      if(grouped)
        # The rest in batches as CMake's own would have them: consecutive files, <size> to a batch.
        set(index 0)
        foreach(source ${batched})
          math(EXPR batch "${index} / ${size}")
          set_source_files_properties(${source} PROPERTIES UNITY_GROUP ${target}-${batch})
          math(EXPR index "${index} + 1")
        endforeach()
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
      else()
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
      endif()
      target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endforeach()
  endif()
endfunction()

# Test files are mostly GoogleTest's macros: optimising them costs about as much compile time as
# everything else together and speeds up no test that matters (the code under test keeps its flags).
# Their debug information is line tables only, which is all a sanitizer report needs.
set(QUILLMOOR_TEST_FLAGS $<$<CONFIG:Debug>:-O0> $<$<CONFIG:Debug>:-g1>)
# Their memory accesses are checked through calls into the sanitizer's run time rather than inline
# code: the same checks in about 5% less compile time, and test code runs too briefly to notice.
if(QUILLMOOR_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QUILLMOOR_TEST_FLAGS --param=asan-instrumentation-with-call-threshold=0)
endif()

# One precompiled header for every test program: GoogleTest, GoogleMock, the JSON library and the
# standard library, which every test file parses before its own few hundred lines. Defined on first
# use, once the packages have been found.
function(quillmoor_precompiled_headers)
  if(NOT QUILLMOOR_PCH OR NOT BUILD_TESTING OR TARGET QuillmoorTestPCH)
    return()
  endif()
  add_library(QuillmoorTestPCH OBJECT ${PROJECT_SOURCE_DIR}/cmake/PrecompiledHeaders.cpp)
  # Test programs are position-independent executables: their header must be built the same way.
  set_target_properties(QuillmoorTestPCH PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(QuillmoorTestPCH PRIVATE -fPIE ${QUILLMOOR_TEST_FLAGS})
  target_link_libraries(QuillmoorTestPCH PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(QuillmoorTestPCH PRIVATE ${QUILLMOOR_PCH_STANDARD} <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

# quillmoor_test_precompiled_headers(<target> <what it links>...): a test or replay program's files
# use the tests' precompiled header. Qt has its users compiled with -fPIC, which the header isn't
# built with, so those of the application's libraries go without.
function(quillmoor_test_precompiled_headers target)
  quillmoor_precompiled_headers()
  if(TARGET QuillmoorTestPCH AND NOT "${ARGN}" MATCHES "Qt6::|TarnwellUI")
    target_precompile_headers(${target} REUSE_FROM QuillmoorTestPCH)
  endif()
endfunction()

# One precompiled header for every area's library: the standard library and the JSON library. A
# batch of sanitized files parses them in 2 to 3 s and loads the header in under one; an unoptimised
# batch with clang (the clang check's build) spends a quarter of its time on them, and clang's header
# holds their instantiated templates too. One header for all: each library's own would cost more
# than its batches save.
option(QUILLMOOR_LIBRARY_PCH "Precompile the standard headers for the areas' libraries" ${QUILLMOOR_PCH})
function(quillmoor_library_precompiled_headers name)
  if(NOT QUILLMOOR_LIBRARY_PCH)
    return()
  endif()
  if(NOT TARGET QuillmoorLibraryPCH)
    add_library(QuillmoorLibraryPCH OBJECT ${PROJECT_SOURCE_DIR}/cmake/PrecompiledHeaders.cpp)
    target_link_libraries(QuillmoorLibraryPCH PRIVATE nlohmann_json::nlohmann_json)
    target_precompile_headers(QuillmoorLibraryPCH PRIVATE ${QUILLMOOR_PCH_STANDARD})
  endif()
  target_precompile_headers(${name} REUSE_FROM QuillmoorLibraryPCH)
endfunction()

# quillmoor_module(<name> [DEPENDS <targets>...] [TEST_DEPENDS <targets>...] [ALONE <files>...])
#
# One area of the code: every .cpp below the calling folder becomes the static library <name>,
# except files ending in Tests.cpp, which become the test executable <name>Tests (run by CTest).
# Headers are included from the source root ("Platform/Core/Json.h"). ALONE names files that are
# compiled on their own rather than in a batch, because a file-local name of theirs is also one of
# a neighbour's.
function(quillmoor_module name)
  cmake_parse_arguments(M "" "" "DEPENDS;TEST_DEPENDS;TEST_LABELS;ALONE" ${ARGN})
  if(M_ALONE)
    set_source_files_properties(${M_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  quillmoor_precompiled_headers()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(tests ${sources})
  list(FILTER sources EXCLUDE REGEX "Tests\\.cpp$")
  list(FILTER tests INCLUDE REGEX "Tests\\.cpp$")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPENDS} Threads::Threads)
    quillmoor_unity(${name})
    quillmoor_library_precompiled_headers(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPENDS} Threads::Threads)
  endif()
  if(BUILD_TESTING AND tests)
    add_executable(${name}Tests ${tests})
    target_link_libraries(${name}Tests PRIVATE ${name} ${M_TEST_DEPENDS} GTest::gtest_main GTest::gmock)
    target_compile_options(${name}Tests PRIVATE ${QUILLMOOR_TEST_FLAGS})
    quillmoor_unity(${name}Tests)
    quillmoor_test_precompiled_headers(${name}Tests ${M_DEPENDS} ${M_TEST_DEPENDS})
    # A list inside PROPERTIES must keep its semicolons escaped, or its items become property names.
    set(labels ${name} ${M_TEST_LABELS})
    string(REPLACE ";" "\\;" labels "${labels}")
    gtest_discover_tests(${name}Tests DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${labels}" TIMEOUT 300)
    quillmoor_test_environment(${name} "QUILLMOOR_FIXTURES_DIR=${PROJECT_SOURCE_DIR}/fixtures")
    quillmoor_tests_find_launcher(${name}Tests)
  endif()
endfunction()

# quillmoor_fuzz(<name> DEPENDS <targets>...)
#
# A fuzz target fuzz/<name>.cpp that defines LLVMFuzzerTestOneInput. With BUILD_TESTING, built as
# a replay program that CTest runs over fuzz/corpus/<name>/; with QUILLMOOR_LIBFUZZER (clang) also
# as a real libFuzzer binary <name>-libfuzzer.
function(quillmoor_fuzz name)
  cmake_parse_arguments(F "" "" "DEPENDS" ${ARGN})
  set(src ${PROJECT_SOURCE_DIR}/fuzz/${name}.cpp)
  if(NOT EXISTS ${src})
    message(WARNING "fuzz target ${name}: ${src} is missing")
    return()
  endif()
  if(QUILLMOOR_LIBFUZZER)
    add_executable(${name}-libfuzzer ${src})
    target_link_libraries(${name}-libfuzzer PRIVATE ${F_DEPENDS})
    target_include_directories(${name}-libfuzzer PRIVATE ${PROJECT_SOURCE_DIR})
    if(QUILLMOOR_LIBFUZZER_TARGETS_ONLY)
      target_compile_options(${name}-libfuzzer PRIVATE ${QUILLMOOR_FUZZ_FLAGS})
    endif()
    target_compile_options(${name}-libfuzzer PRIVATE -fsanitize=fuzzer)
    target_link_options(${name}-libfuzzer PRIVATE -fsanitize=fuzzer)
  endif()
  # The replay programs are tests: a build without tests has no use for them.
  if(NOT BUILD_TESTING)
    return()
  endif()
  # Every replay program shares one compiled copy of the replay loop.
  # Like the tests, the replay programs' own files are unoptimised: the parsers they call keep their flags.
  if(NOT TARGET QuillmoorFuzzReplay)
    add_library(QuillmoorFuzzReplay OBJECT ${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp)
    target_compile_options(QuillmoorFuzzReplay PRIVATE ${QUILLMOOR_TEST_FLAGS})
  endif()
  add_executable(${name} ${src} $<TARGET_OBJECTS:QuillmoorFuzzReplay>)
  target_compile_options(${name} PRIVATE ${QUILLMOOR_TEST_FLAGS})
  target_link_libraries(${name} PRIVATE ${F_DEPENDS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # Its file is mostly the standard and JSON headers it includes, which the tests' header holds: the
  # replay programs compile in a tenth less time with it. The header is only used where GoogleTest's
  # options are as it was built with.
  quillmoor_test_precompiled_headers(${name} ${F_DEPENDS})
  if(TARGET QuillmoorTestPCH)
    target_compile_options(${name} PRIVATE $<TARGET_PROPERTY:GTest::gtest,INTERFACE_COMPILE_OPTIONS>)
  endif()
  add_test(NAME fuzz.${name}.replay
    COMMAND ${name} ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  set_tests_properties(fuzz.${name}.replay PROPERTIES LABELS "fuzz" TIMEOUT 300)
endfunction()

# quillmoor_bench(<name> DEPENDS <targets>...)
#
# A benchmark program bench/<name>.cpp. Benchmarks compare our code with a peer tool in the
# same run and print ratios; they are built but not run by the test suite. With QUILLMOOR_BENCH
# (the bench preset) they are part of the build; in a test build only the target "benchmarks"
# builds them, against the test build's own libraries, so that CI keeps them compiling for the
# cost of their own few files.
add_custom_target(benchmarks)
function(quillmoor_bench name)
  cmake_parse_arguments(B "" "" "DEPENDS" ${ARGN})
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/bench/${name}.cpp)
    return()
  endif()
  if(QUILLMOOR_BENCH)
    add_executable(${name} ${PROJECT_SOURCE_DIR}/bench/${name}.cpp)
  elseif(BUILD_TESTING)
    add_executable(${name} EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/bench/${name}.cpp)
  else()
    return()
  endif()
  add_dependencies(benchmarks ${name})
  # In the test build they are only compiled and linked, never run: no optimisation and no checks of
  # their own (the libraries they link keep theirs), which halves their compile time; the bench
  # preset's Release build has its own flags.
  target_compile_options(${name} PRIVATE ${QUILLMOOR_TEST_FLAGS})
  if(QUILLMOOR_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=all)
  endif()
  # bench/BenchSupport.h starts the peers through the process facility.
  target_link_libraries(${name} PRIVATE ${B_DEPENDS} PlatformProcess)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

# quillmoor_test_properties(<name> MATCHING <regex> LABELS <label>... TIMEOUT <seconds>
#                           [GUEST [SIDE_BY_SIDE]] [FIXTURES_REQUIRED <fixture>])
#
# Properties for the tests of <name>Tests whose names match, such as the label "qemu" on the tests
# that start a real QEMU. The tests are listed only when CTest runs, so the properties go into a
# file CTest reads after listing them. GUEST marks a test that boots the guest image under
# emulation: one guest at a time, first once its fixture is there, so the minutes it takes overlap
# the rest of the suite instead of following it. It takes two of the suite's slots: its emulator
# keeps one of the host's processors busy throughout, and scripts/test runs one test more than
# there are processors. SIDE_BY_SIDE lets such tests run beside the other guest tests: each boots
# a VM or two of its own, and in a queue behind the others their minutes would add up.
function(quillmoor_test_properties name)
  cmake_parse_arguments(P "GUEST;SIDE_BY_SIDE" "MATCHING;TIMEOUT;FIXTURES_REQUIRED" "LABELS" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  set(serial "")
  if(P_GUEST AND P_SIDE_BY_SIDE)
    set(serial " COST 9000 PROCESSORS 2")
  elseif(P_GUEST)
    set(serial " RESOURCE_LOCK guest-vm COST 9000 PROCESSORS 2")
  endif()
  if(P_FIXTURES_REQUIRED)
    string(APPEND serial " FIXTURES_REQUIRED ${P_FIXTURES_REQUIRED}")
  endif()
  string(MD5 key "${P_MATCHING}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}TestProperties-${key}.cmake)
  file(WRITE ${file} "foreach(test IN LISTS ${name}Tests_TESTS)
  if(test MATCHES \"${P_MATCHING}\")
    set_tests_properties(\${test} PROPERTIES LABELS \"${P_LABELS}\" TIMEOUT ${P_TIMEOUT}${serial})
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# quillmoor_test_lock(<name> MATCHING <regex> LOCK <resource>)
#
# The tests of <name>Tests whose names match never run beside another test holding <resource>,
# such as the one fillable disk that scripts/test mounts for the account. Set once they are
# listed, as quillmoor_test_properties does; a lock set before is replaced.
function(quillmoor_test_lock name)
  cmake_parse_arguments(P "" "MATCHING;LOCK" "" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  string(MD5 key "${P_MATCHING}${P_LOCK}")
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}TestLock-${key}.cmake)
  file(WRITE ${file} "foreach(test IN LISTS ${name}Tests_TESTS)
  if(test MATCHES \"${P_MATCHING}\")
    set_tests_properties(\${test} PROPERTIES RESOURCE_LOCK ${P_LOCK})
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# quillmoor_test_environment(<name> <VARIABLE=value>...)
#
# The environment of every test of <name>Tests, with QUILLMOOR_TEST_ENVIRONMENT. Set once they are
# listed, as quillmoor_test_properties does: a list given to gtest_discover_tests's PROPERTIES keeps
# only its first item when the tests are listed as CTest runs.
function(quillmoor_test_environment name)
  if(NOT BUILD_TESTING)
    return()
  endif()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}TestEnvironment.cmake)
  file(WRITE ${file} "foreach(test IN LISTS ${name}Tests_TESTS)
  set_tests_properties(\${test} PROPERTIES ENVIRONMENT [==[${ARGN};${QUILLMOOR_TEST_ENVIRONMENT}]==])
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()

# quillmoor_tests_find_launcher(<test target>)
#
# Our launcher beside the test program, where the application finds it beside itself: an engine a
# test starts ends with the test's process, as one the application starts ends with it, even when
# the test is killed outright.
function(quillmoor_tests_find_launcher tests)
  # The launcher's target is made in a folder read later; both of these take it by name.
  if(BUILD_TESTING)
    add_dependencies(${tests} qlm-launch)
    add_custom_command(TARGET ${tests} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:qlm-launch> $<TARGET_FILE_DIR:${tests}>/qlm-launch
      VERBATIM)
  endif()
endfunction()

# quillmoor_tests_use_program(<name> <program target> <DEFINE>)
#
# <name>Tests runs a program the build makes, and gets its path as <DEFINE>. The program's folder may
# be read after this one, so the program is looked for once every folder has been read.
function(quillmoor_tests_use_program name program define)
  if(BUILD_TESTING)
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]]
      CALL quillmoor_tests_use_program_now [[${name}Tests]] [[${program}]] [[${define}]])")
  endif()
endfunction()

# The program is needed by the time the tests run, not while they compile: a dependency of the
# tests' link, not of the whole target, lets their files compile beside the program's.
function(quillmoor_tests_use_program_now tests program define)
  if(TARGET ${program} AND TARGET ${tests})
    target_compile_definitions(${tests} PRIVATE ${define}="$<TARGET_FILE:${program}>")
    set_property(TARGET ${tests} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endif()
endfunction()
