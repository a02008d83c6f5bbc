# One way to add a library, its tests and its benchmarks, used by every folder.
include_guard(GLOBAL)

# Flags shared by every target of the project.
add_library(varn_options INTERFACE)
target_compile_features(varn_options INTERFACE cxx_std_20)
target_compile_options(varn_options INTERFACE -Wall -Wextra)
# Asio's own functions are compiled once (support/asio_library.cpp and, for
# TLS, websocket-stream/asio_ssl_library.cpp) instead of inline in every unit
# that includes Asio, and so are the JSON library's common templates
# (support/json_library.h). The fuzz build keeps both inline: only a fuzzed
# library is compiled with coverage feedback, and the fuzzer must see into
# the parser and Asio's code that library calls.
if(NOT VARN_FUZZ)
  target_compile_definitions(varn_options INTERFACE BOOST_ASIO_SEPARATE_COMPILATION)
else()
  target_compile_definitions(varn_options INTERFACE VARN_JSON_LIBRARY_INLINE)
endif()
# Paths of the checkout appear relative in __FILE__ (assert messages) and in
# debug information, so a clone in another folder compiles to the same bytes
# and hits the compiler cache of this one (see scripts/test).
target_compile_options(varn_options INTERFACE -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
# GCC 12 at -O2 and above reports std::string concatenations as overlapping
# copies (a known false positive).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Likewise its may-be-uninitialized analysis of std::variant at -O2 and up,
  # and there the coroutine frames of Asio's awaitables (allocated and freed
  # by the frame's own operator new and delete) as a mismatched new and delete.
  target_compile_options(varn_options INTERFACE -Wno-restrict
    "$<$<NOT:$<CONFIG:Debug>>:-Wno-maybe-uninitialized;-Wno-mismatched-new-delete>")
  # std::move, std::forward, std::addressof and std::as_const are folded where
  # they are called instead of being compiled as a function for every type:
  # at -O0 they were a tenth of the functions of a unit (and AddressSanitizer
  # instrumented each). An optimised build inlines them anyway.
  target_compile_options(varn_options INTERFACE -ffold-simple-inlines)
endif()
# The compiler's garbage collector starts from a heap of this many MB instead
# of its 128 (GCC's ggc-min-heapsize), so that it collects less often: about
# 8 % less CPU for a unit, the same objects, each compiler's peak memory about
# a third larger. Off by default (the shared development machine runs a dozen
# compilers at once); CI turns it on where each build job has memory to spare
# (.ci/run, docs/BUILD_COST.md).
set(VARN_COMPILER_HEAP_MB 0 CACHE STRING "MB of heap before GCC's first collection (0: GCC's own)")
if(VARN_COMPILER_HEAP_MB GREATER 0 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  math(EXPR varn_compiler_heap_kb "${VARN_COMPILER_HEAP_MB} * 1024")
  target_compile_options(varn_options INTERFACE --param=ggc-min-heapsize=${varn_compiler_heap_kb})
endif()
# A field table fills its slots by brace elision (support/json_fields.h),
# which clang's -Wall reports as a style question.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(varn_options INTERFACE -Wno-missing-braces)
endif()
if(VARN_WERROR)
  target_compile_options(varn_options INTERFACE -Werror)
endif()
# UndefinedBehaviorSanitizer in trap mode: the same checks, but a finding is an
# illegal instruction (AddressSanitizer prints its stack with file and line,
# see VARN_SANITIZER_ENV) instead of a call into the runtime with a static
# record per check. Those records are most of a sanitized object's data and
# relocations: trap mode compiles about a fifth faster, links smaller and
# starts test programs faster. Turn it off to read a finding's full message.
option(VARN_UBSAN_TRAP "UndefinedBehaviorSanitizer findings trap (see cmake/varn.cmake)" ON)
set(VARN_SANITIZER_ENV "ASAN_OPTIONS=handle_sigill=1")
# A target whose property VARN_UNINSTRUMENTED is set compiles its own code
# without the sanitizers (the benchmarks of the sanitized build, see
# varn_bench) and links with their runtimes like every other program.
set(varn_instrumented "$<NOT:$<BOOL:$<TARGET_PROPERTY:VARN_UNINSTRUMENTED>>>")
if(VARN_SANITIZE)
  target_compile_options(varn_options INTERFACE
    "$<${varn_instrumented}:-fsanitize=address,undefined;-fno-sanitize-recover=undefined;-fno-omit-frame-pointer>")
  target_link_options(varn_options INTERFACE -fsanitize=address,undefined)
  if(VARN_UBSAN_TRAP)
    target_compile_options(varn_options INTERFACE "$<${varn_instrumented}:-fsanitize-undefined-trap-on-error>")
  endif()
  # AddressSanitizer checks each memory access through a call into its runtime
  # rather than an inline shadow test: the same check and report, less code to
  # generate. A cold sanitized build takes about 5% less CPU, and the tests as
  # much as before (the instrumented code is unoptimised either way).
  # Stack use after return is a check AddressSanitizer makes only when a run
  # asks for it (detect_stack_use_after_return, off by default in g++'s
  # runtime and in VARN_SANITIZER_ENV), so the code for it in every function
  # with locals on the stack checked nothing and is left out. A coroutine's
  # locals live in its heap frame, which use-after-free covers. clang keeps
  # it: the long fuzz runs ask for the check (scripts/fuzz-smoke).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(varn_options INTERFACE
      "$<${varn_instrumented}:--param=asan-instrumentation-with-call-threshold=0;--param=asan-use-after-return=0>")
  endif()
  # clang 14 cannot emit the function-type check's prologue for coroutines
  # ("Cannot represent a difference across sections"); the other checks of
  # `undefined`, pointer overflow among them, stay.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(varn_options INTERFACE "$<${varn_instrumented}:-fno-sanitize=function>")
  endif()
endif()

# The fuzz build checks pointer arithmetic too: clang's pointer-overflow check
# reports an unsigned offset that wraps (p + (n - 7) with n < 7), which GCC's
# UndefinedBehaviorSanitizer does not see. Without the other sanitizers it
# traps, which needs no runtime; with them, it is part of `undefined`.
if(VARN_FUZZ)
  target_compile_options(varn_options INTERFACE -fsanitize=pointer-overflow)
  if(NOT VARN_SANITIZE)
    target_compile_options(varn_options INTERFACE -fsanitize-trap=pointer-overflow)
  endif()
endif()

# LLVM's linker links the large sanitized test programs in about half the
# time of the default one.
find_program(VARN_LLD ld.lld)
if(VARN_LLD)
  target_link_options(varn_options INTERFACE -fuse-ld=lld)
endif()
# Programs keep their debug information compressed: a sanitized test program
# is about a third smaller (its line tables and strings are most of it), and
# a build tree of every test program no longer fills a small disk. Symbolizers
# read the compressed sections.
target_link_options(varn_options INTERFACE -Wl,--compress-debug-sections=zlib)
# Static libraries are thin archives: they name their objects instead of
# holding a second copy of them, about a tenth of a test build tree's disk.
# The linker reads the same objects and writes the same programs.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# Unity builds: a library's or test program's sources are compiled in batches
# of one translation unit each. Most of the compile time here goes into code
# generated for the same templates (records, variants, coroutines) in every
# unit; a batch generates it once. Names private to a source file must
# therefore be unique within its target: test files keep their helpers in a
# namespace named after the file.
# A batch parses the headers its sources share once, so a target's sources
# go into as few batches as the most sources per batch allows, of even size:
# a last batch of a few files paid that parse again for little code of its
# own (the mailbox's 16 and 3 files took 118 CPU-seconds as two batches and
# 95 as one). 24 keeps the largest unit under about 2.5 GB; CI, where each
# build job has 6 GB or more, takes 48 (.ci/run).
option(VARN_UNITY "Compile each target's sources in unity batches" ON)
set(VARN_UNITY_BATCH_MAX 24 CACHE STRING "Most source files per unity batch")

# Inside a batch every source file is included by another, so GCC takes
# their private types for a header's and warns about their use in coroutine
# frames and templates.
if(VARN_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(varn_options INTERFACE -Wno-subobject-linkage)
endif()

function(varn_unity target)
  if(VARN_UNITY)
    # Sources that compile as units of their own are marked so before the
    # target is made (set_source_files_properties above varn_library).
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx|c)$")
    set(count 0)
    foreach(source ${sources})
      get_source_file_property(alone ${source} SKIP_UNITY_BUILD_INCLUSION)
      if(NOT alone)
        math(EXPR count "${count} + 1")
      endif()
    endforeach()
    set(size ${VARN_UNITY_BATCH_MAX})
    if(count GREATER 0)
      math(EXPR batches "(${count} + ${VARN_UNITY_BATCH_MAX} - 1) / ${VARN_UNITY_BATCH_MAX}")
      math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
  endif()
endfunction()

# Precompiled test headers, built once and shared by every test executable.
if(VARN_TESTS)
  add_library(varn_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  target_link_libraries(varn_test_pch PRIVATE varn_options GTest::gmock)
  target_precompile_headers(varn_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <optional> <map> <memory>)
endif()

# varn_library(<target> SOURCES ... [PUBLIC deps...] [PRIVATE deps...])
# Sources sit beside their headers; includes go by path from the repository root.
function(varn_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  add_library(varn::${target} ALIAS ${target})
  varn_unity(${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC varn_options ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# varn_tests(<library target> SOURCES ... [DEPS ...] [ENVIRONMENT k=v ...]
#            [EXECUTABLE name] [LAUNCHER command] [CASE_PER_PROCESS]
#            [SHARED_SUITES suite ...] [CASES_PER_SHARD n] [COST seconds]
#            [TEST_COSTS name seconds ...] [WAITS])
# One GoogleTest executable per library (<target>_tests unless EXECUTABLE names
# another). CTest runs it as a few shards in parallel rather than one process
# per case (cmake/varn_test_shards.cmake says why); CASE_PER_PROCESS gives each
# case a process of its own, but for the suites SHARED_SUITES names (a suite
# whose cases each make what they use in the program's one application),
# which run as shards of their own. LAUNCHER runs the executable through a wrapper
# (for example one that starts a private service first). CASES_PER_SHARD sets
# a smaller share for executables whose cases wait on real time. COST is
# about how long one of its CTest tests (a shard, or a case in a process of
# its own) runs on CI's two cores: CTest starts the dearest first, so that
# no core waits behind a long test at the end of a fresh run (a machine
# that ran the suite before schedules by its own measured times).
# TEST_COSTS gives some of them a COST of their own: a name is a suite
# (every case or shard of it) or a case ("Suite.Case", past any
# instantiation's prefix). WAITS: the program's tests mostly wait (on a
# window, a deadline, a program they started), so they take no slot of the
# `cpu` resource that scripts/test hands CTest; every other test takes one.
# CTest without a resource file (a plain `ctest -j N`) ignores it.
set(VARN_TEST_CASES_PER_SHARD 30 CACHE STRING "Test cases per CTest shard of a test executable")
set(VARN_TEST_MAX_SHARDS 8 CACHE STRING "Most CTest shards of one test executable")
# QT: the program links Qt, which compiles position-independent code; it
# shares a second precompiled header built that way.
function(varn_tests target)
  cmake_parse_arguments(ARG "CASE_PER_PROCESS;QT;WAITS" "EXECUTABLE;LAUNCHER;CASES_PER_SHARD;COST"
                        "SOURCES;DEPS;ENVIRONMENT;SHARED_SUITES;TEST_COSTS" ${ARGN})
  set(exe ${target}_tests)
  if(ARG_EXECUTABLE)
    set(exe ${ARG_EXECUTABLE})
  endif()
  # Without the tests a test program is a target that nothing builds, of no
  # sources and no links, so that the lines beside it that set its
  # definitions and dependencies stay as they are; CTest runs nothing.
  if(NOT VARN_TESTS)
    add_executable(${exe} EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
    return()
  endif()
  add_executable(${exe} ${ARG_SOURCES})
  target_link_libraries(${exe} PRIVATE ${target} ${ARG_DEPS} GTest::gmock_main)
  if(ARG_QT)
    # A case during which the QML logged a warning fails (ui/theme/testing/).
    target_link_libraries(${exe} PRIVATE ui_theme_qml_warning_listener ui_theme_testing)
    if(NOT TARGET varn_test_pch_pic)
      add_library(varn_test_pch_pic OBJECT ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
      set_target_properties(varn_test_pch_pic PROPERTIES POSITION_INDEPENDENT_CODE ON)
      target_link_libraries(varn_test_pch_pic PRIVATE varn_options GTest::gmock)
      target_precompile_headers(varn_test_pch_pic PRIVATE
        <gtest/gtest.h> <gmock/gmock.h> <string> <vector> <optional> <map> <memory>)
    endif()
    set_target_properties(${exe} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_precompile_headers(${exe} REUSE_FROM varn_test_pch_pic)
  else()
    target_precompile_headers(${exe} REUSE_FROM varn_test_pch)
  endif()
  varn_unity(${exe})
  set(per_shard ${VARN_TEST_CASES_PER_SHARD})
  if(ARG_CASES_PER_SHARD)
    set(per_shard ${ARG_CASES_PER_SHARD})
  endif()
  set(env "VARN_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${ARG_ENVIRONMENT})
  if(ARG_QT)
    list(APPEND env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan_qt.supp:print_suppressions=0")
  endif()
  if(VARN_SANITIZE)
    list(APPEND env "${VARN_SANITIZER_ENV}")
  endif()
  set(mode shards)
  if(ARG_CASE_PER_PROCESS)
    set(mode cases)
  endif()
  # A hung shard fails on its own; the bound is generous because a shard runs
  # many cases on a loaded machine.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT "\
set(VARN_TEST_EXE [==[$<TARGET_FILE:${exe}>]==])
set(VARN_TEST_NAME [==[${exe}]==])
set(VARN_TEST_LAUNCHER [==[${ARG_LAUNCHER}]==])
set(VARN_TEST_LIST [==[${CMAKE_CURRENT_BINARY_DIR}/${exe}_tests.cmake]==])
set(VARN_TEST_DIR [==[${CMAKE_CURRENT_SOURCE_DIR}]==])
set(VARN_TEST_ENV [==[${env}]==])
set(VARN_TEST_INCLUDE [==[${include_file}]==])
set(VARN_TEST_MODE ${mode})
set(VARN_TEST_CASES_PER_SHARD ${per_shard})
set(VARN_TEST_MAX_SHARDS ${VARN_TEST_MAX_SHARDS})
set(VARN_TEST_COST [==[${ARG_COST}]==])
set(VARN_TEST_SHARED_SUITES [==[${ARG_SHARED_SUITES}]==])
set(VARN_TEST_COSTS [==[${ARG_TEST_COSTS}]==])
set(VARN_TEST_WAITS ${ARG_WAITS})
set(VARN_TEST_TIMEOUT 900)
include([==[${PROJECT_SOURCE_DIR}/cmake/varn_test_shards.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# varn_compile_check(<test> SOURCE file [DEFINE name] [FAILS_WITH regex]):
# a CTest case that compiles one file (syntax only, with DEFINE set). Without
# FAILS_WITH it passes when the file compiles; with it, when the compiler's
# output matches, so a file that must not compile fails for the named reason.
function(varn_compile_check name)
  cmake_parse_arguments(ARG "" "SOURCE;DEFINE;FAILS_WITH" "" ${ARGN})
  set(defines -DBOOST_ASIO_SEPARATE_COMPILATION)
  if(ARG_DEFINE)
    list(APPEND defines -D${ARG_DEFINE})
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${PROJECT_SOURCE_DIR} ${defines}
            ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SOURCE})
  set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS cpu:1)
  if(ARG_FAILS_WITH)
    set_tests_properties(${name} PROPERTIES PASS_REGULAR_EXPRESSION "${ARG_FAILS_WITH}")
  endif()
endfunction()

# varn_bench(<name> SOURCES ... DEPS ...): a Google Benchmark executable, built
# with everything else and run by hand.
# Every benchmark parses Google Benchmark, and most of them Asio and the
# standard library: one precompiled header for all of them.
# QT: a benchmark that links Qt (position-independent code) compiles without
# the shared precompiled header.
# The sanitized build compiles and links every benchmark, so that none stops
# compiling unseen, but runs none: a benchmark is no test, and its figures
# come from a release build (docs/PERFORMANCE.md). There its own code is
# compiled without the sanitizers and without debug information (about two
# fifths of its compile time) and linked with the sanitized libraries it
# measures, whose checks stay.
function(varn_bench_uninstrumented target)
  if(VARN_SANITIZE)
    set_target_properties(${target} PROPERTIES VARN_UNINSTRUMENTED ON)
    target_compile_options(${target} PRIVATE -g0)
  endif()
endfunction()
function(varn_bench name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TARGET varn_bench_pch)
    add_library(varn_bench_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
    target_link_libraries(varn_bench_pch PRIVATE varn_options benchmark::benchmark Boost::headers)
    target_precompile_headers(varn_bench_pch PRIVATE
      <benchmark/benchmark.h> <boost/asio/io_context.hpp> <boost/asio/co_spawn.hpp>
      <boost/asio/use_awaitable.hpp> <string> <vector> <optional> <map> <memory>
      <chrono> <algorithm> <filesystem>)
    varn_bench_uninstrumented(varn_bench_pch)
  endif()
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
  varn_bench_uninstrumented(bench_${name})
  if(ARG_QT)
    set_target_properties(bench_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    target_precompile_headers(bench_${name} REUSE_FROM varn_bench_pch)
  endif()
  varn_unity(bench_${name})
endfunction()

# varn_fuzzers(<library> FUZZERS name... CORPUS folder [SOURCES shared...] [DEPS ...]
#              [SOURCE main.cpp] [DEFINE NAME=value] [DICT file])
# libFuzzer targets, built only with clang and -DVARN_FUZZ=ON: one executable
# <library>_<name> per fuzzer from fuzz/<name>.cpp (or SOURCE, for one source
# that serves several targets told apart by DEFINE) and the shared sources,
# linked with the library (compiled with coverage feedback itself). All of them
# make up the target `fuzzers`, and ${CMAKE_BINARY_DIR}/fuzzers.txt lists each
# executable with the corpus folder it starts from and its dictionary, if it has
# one (scripts/fuzz-smoke reads it).
function(varn_fuzzers library)
  cmake_parse_arguments(ARG "" "CORPUS;SOURCE;DEFINE;DICT" "FUZZERS;SOURCES;DEPS" ${ARGN})
  if(NOT VARN_FUZZ)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VARN_FUZZ needs clang (libFuzzer)")
  endif()
  get_target_property(instrumented ${library} VARN_FUZZ_INSTRUMENTED)
  if(NOT instrumented)
    target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link)
    set_target_properties(${library} PROPERTIES VARN_FUZZ_INSTRUMENTED ON)
  endif()
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL varn_write_fuzzer_list)
  endif()
  foreach(fuzzer ${ARG_FUZZERS})
    set(exe ${library}_${fuzzer})
    set(main fuzz/${fuzzer}.cpp)
    if(ARG_SOURCE)
      set(main ${ARG_SOURCE})
    endif()
    add_executable(${exe} ${main} ${ARG_SOURCES})
    target_link_libraries(${exe} PRIVATE ${library} ${ARG_DEPS})
    if(ARG_DEFINE)
      target_compile_definitions(${exe} PRIVATE ${ARG_DEFINE})
    endif()
    target_compile_options(${exe} PRIVATE -fsanitize=fuzzer)
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${exe})
    set(entry "$<TARGET_FILE:${exe}> ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS}")
    if(ARG_DICT)
      string(APPEND entry " ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DICT}")
    endif()
    set_property(GLOBAL APPEND PROPERTY VARN_FUZZER_LIST "${entry}")
  endforeach()
endfunction()

function(varn_write_fuzzer_list)
  get_property(entries GLOBAL PROPERTY VARN_FUZZER_LIST)
  list(JOIN entries "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${content}\n")
endfunction()

# varn_qt(<target>): a target that uses Qt: moc runs on its headers, and Qt's
# keyword macros (signals, slots, emit) are off, so Boost's names stay usable;
# Qt code writes Q_SIGNALS, Q_SLOTS and Q_EMIT.
function(varn_qt target)
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS)
endfunction()
