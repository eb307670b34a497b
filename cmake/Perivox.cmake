# Helpers shared by every folder's CMakeLists.txt.

# What the race detector runs with in this tree's tests and in the programs they start. Names come
# from the tree's own symbolizer (testing/symbolizer/), whose answers the runtime reads whole.
set(PERIVOX_CAPPED_SYMBOLIZER_DIR "${CMAKE_BINARY_DIR}/symbolizer")
set(PERIVOX_TSAN_OPTIONS "halt_on_error=1:second_deadlock_stack=1:external_symbolizer_path=${PERIVOX_CAPPED_SYMBOLIZER_DIR}/llvm-symbolizer:suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp")

# perivox_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS unit|integration|gui] [ENV k=v ...]
#                  [TEST_PREFIX <text>] [TSAN] [COST <n>] [APPLICATION_PER_TEST <suites...>])
# Builds one GoogleTest executable and registers each of its suites with CTest as
# <TEST_PREFIX>.<Suite> (the prefix defaults to <name>), so `ctest -R '^plugin_control\.'` picks one
# subsystem; the program's own --gtest_filter picks single tests. TSAN marks tests of threaded code:
# in the ThreadSanitizer tree (PERIVOX_TSAN) only those are built and registered. COST orders a
# fresh tree's first run (cmake/PerivoxSuites.cmake). APPLICATION_PER_TEST names the suites whose
# tests each make an application object of their own: each of their tests runs in a process of its own.
function(perivox_add_test name)
  if(NOT PERIVOX_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "TSAN" "TEST_PREFIX;COST" "SOURCES;LIBS;LABELS;ENV;APPLICATION_PER_TEST" ${ARGN})
  if(PERIVOX_TSAN AND NOT T_TSAN)
    return()
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TEST_PREFIX)
    set(T_TEST_PREFIX ${name})
  endif()
  add_executable(${name} ${T_SOURCES})
  # Our own main (testing/gtest_main/): exit 77 when every selected test skipped, 1 when none ran.
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest perivox_gtest_main Threads::Threads)
  # GoogleTest, GoogleMock and the standard headers every test pulls in cost several seconds a file
  # under GCC's sanitizers; there every test program reuses one precompiled header of them
  # (cmake/PerivoxPch.cmake), which needs the same flags in every program: -fPIC, as Qt already asks
  # of the programs that link it.
  target_compile_options(${name} PRIVATE -fPIC)
  set_property(GLOBAL APPEND PROPERTY PERIVOX_PCH_TESTS ${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  # CTest starts the program once per test. A position-independent sanitizer build spends most of
  # that start relocating tens of megabytes of instrumentation data; a fixed-address one does not.
  # (ThreadSanitizer keeps its default layout.)
  if(NOT PERIVOX_TSAN)
    target_link_options(${name} PRIVATE -no-pie)
  endif()
  set(env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1" "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
          "TSAN_OPTIONS=${PERIVOX_TSAN_OPTIONS}"
          "QT_QPA_PLATFORM=offscreen" ${T_ENV})
  if(PERIVOX_TSAN)
    if(NOT TARGET tsan_tests)
      add_custom_target(tsan_tests)
      add_dependencies(tsan_tests tsan_cpprest_beside_programs perivox_capped_symbolizer)
    endif()
    add_dependencies(tsan_tests ${name})
  endif()
  # One CTest test per GoogleTest suite, <TEST_PREFIX>.<Suite>: the program's start and the leak
  # check at its end cost more under the sanitizers than most tests themselves (a window program's
  # start most of all), so a suite's tests share one start. The suites are listed when CTest runs,
  # from the program as it is then.
  # The suites named under APPLICATION_PER_TEST keep a process per test (<TEST_PREFIX>.<Suite>.<Test>):
  # each of their tests makes the application object it tests (the program's own, or the toolkit's
  # with the settings the test gives it), and a second one in the same process finds Qt Quick's
  # render state and Qt's caches left behind by the first.
  set(suites_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  file(GENERATE OUTPUT "${suites_script}" CONTENT
"set(perivox_exe [==[$<TARGET_FILE:${name}>]==])
set(perivox_prefix [==[${T_TEST_PREFIX}]==])
set(perivox_labels [==[${T_LABELS}]==])
set(perivox_env [==[${env}]==])
set(perivox_listing [==[${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.txt]==])
set(perivox_per_test_suites [==[${T_APPLICATION_PER_TEST}]==])
set(perivox_cost [==[${T_COST}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/PerivoxSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${suites_script}")
endfunction()

# perivox_add_tests_from(<prefix> DIR <folder> LIBS <targets...> [LABELS ...] [TSAN]
#                        [OWN_PROGRAM <file names...>] [COST <n>] [APPLICATION_PER_TEST <suites...>])
# All <folder>/*_test.cpp files make one executable, <prefix>_tests: with a test executable per file
# the build spent most of its time linking the same libraries again and again. Test files keep their
# helpers in anonymous namespaces, since they now share one program. A file that changes the whole
# process (replaces operator new, say) is named under OWN_PROGRAM and gets <prefix>_<stem> to itself.
function(perivox_add_tests_from prefix)
  cmake_parse_arguments(T "TSAN" "DIR;COST" "LIBS;LABELS;ENV;EXTRA_SOURCES;OWN_PROGRAM;APPLICATION_PER_TEST" ${ARGN})
  set(flags)
  if(T_TSAN)
    list(APPEND flags TSAN)
  endif()
  if(T_COST)
    list(APPEND flags COST ${T_COST})
  endif()
  if(T_APPLICATION_PER_TEST)
    list(APPEND flags APPLICATION_PER_TEST ${T_APPLICATION_PER_TEST})
  endif()
  file(GLOB test_files CONFIGURE_DEPENDS "${T_DIR}/*_test.cpp")
  foreach(own IN LISTS T_OWN_PROGRAM)
    list(REMOVE_ITEM test_files "${T_DIR}/${own}")
    get_filename_component(stem "${own}" NAME_WE)
    perivox_add_test(${prefix}_${stem} SOURCES "${T_DIR}/${own}" ${T_EXTRA_SOURCES} LIBS ${T_LIBS}
                     LABELS ${T_LABELS} ENV ${T_ENV} TEST_PREFIX ${prefix} ${flags})
  endforeach()
  if(NOT test_files)
    return()
  endif()
  perivox_add_test(${prefix}_tests SOURCES ${test_files} ${T_EXTRA_SOURCES} LIBS ${T_LIBS} LABELS ${T_LABELS}
                   ENV ${T_ENV} TEST_PREFIX ${prefix} ${flags})
endfunction()

# perivox_test_paths(<target> <NAME> <path> [<NAME> <path>...])
# Gives a test program (or a benchmark) the paths it reads at run time: built programs and libraries
# ($<TARGET_FILE:...> and other generator expressions work), files and folders of the source tree.
# The program asks testing_support::testPath("<NAME>") (testing/TestPaths.h). A path of the checkout
# written into a compile definition changed the compile line of every file of the program, so a
# second checkout on the machine (CI's fresh clone) found none of them in the shared compiler cache
# (scripts/build); the paths live instead in one small generated file, the only one that differs.
function(perivox_test_paths target)
  if(NOT TARGET ${target})
    return()
  endif()
  set(entries "")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name path)
    if(NOT name MATCHES "^[A-Z][A-Z0-9_]*$" OR "${path}" STREQUAL "")
      message(FATAL_ERROR "perivox_test_paths(${target}): expected NAME path pairs, got '${name}' '${path}'")
    endif()
    string(APPEND entries "        {\"${name}\", R\"perivox(${path})perivox\"},\n")
  endwhile()
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${target}_paths.cpp")
  file(GENERATE OUTPUT "${file}" CONTENT
"// Generated by perivox_test_paths (cmake/Perivox.cmake) for ${target}.
#include \"testing/TestPaths.h\"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace testing_support {

const char* testPath(const char* name)
{
    struct Entry {
        const char* name;
        const char* path;
    };
    static const Entry entries[] = {
${entries}    };
    for (const Entry& entry : entries) {
        if (std::strcmp(entry.name, name) == 0) {
            return entry.path;
        }
    }
    std::fprintf(stderr, \"the build gave this program no path named %s (perivox_test_paths)\\n\", name);
    std::abort();
}

} // namespace testing_support
")
  # Compiled alone and small, in a library of its own: it differs in every checkout, so a fresh
  # clone compiles it without the cache, and as a source of the test program it took the test
  # headers every test file of a clang tree is given first (cmake/PerivoxPch.cmake): some 5 s of
  # CPU under the sanitizers for each program instead of a fraction of one.
  add_library(${target}_paths OBJECT "${file}")
  target_include_directories(${target}_paths PRIVATE "${PROJECT_SOURCE_DIR}")
  set_target_properties(${target}_paths PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(${target} PRIVATE ${target}_paths testing_fixtures)
endfunction()

# perivox_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
function(perivox_add_benchmark name)
  if(NOT PERIVOX_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()

# perivox_add_fuzzer(<name> SOURCES <files...> LIBS <targets...>)
# Built only with PERIVOX_FUZZ (clang); scripts/test runs each one for a bounded number of runs.
function(perivox_add_fuzzer name)
  if(NOT PERIVOX_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS} Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${name})
endfunction()

# perivox_glob_sources(<out-var> <folder>): the .cpp files of a folder and its subfolders,
# without tests/, bench/ and fuzz/ folders.
function(perivox_glob_sources out dir)
  # Matched below `dir` only: the checkout itself may lie in a folder of one of these names.
  file(GLOB_RECURSE relative_files CONFIGURE_DEPENDS RELATIVE "${dir}" "${dir}/*.cpp")
  list(FILTER relative_files EXCLUDE REGEX "(^|/)(tests|bench|fuzz)/")
  set(files "")
  foreach(file IN LISTS relative_files)
    list(APPEND files "${dir}/${file}")
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Mesa's software OpenGL driver: the programs and tests run under a virtual X server load it for
# Qt Quick's scene graph, and their runs preload it so that it stays loaded until their leak check.
find_file(PERIVOX_MESA_SOFTWARE_DRIVER swrast_dri.so
          PATHS "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri" /usr/lib64/dri /usr/lib/dri NO_DEFAULT_PATH)

# perivox_no_vptr_check(<targets...>)
# cpprest's stream buffers are instantiated both inside libcpprest and in our code; UBSan's vptr
# check then takes a buffer made by the library for an object of another type. The check is left
# out for the targets that use those streams; the rest of UBSan stays.
function(perivox_no_vptr_check)
  if(NOT PERIVOX_SANITIZE)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
    endif()
  endforeach()
endfunction()

# perivox_browser_engine_env(<out>)
# The sanitizer settings of a test that runs a program loading the browser engine: the leak
# suppressions of those programs (cmake/lsan-webengine.supp), full stacks to match them, and the
# sanitizer going on after a report with the engine delete gate preloaded, which stops the program
# at every report but the engine's own mismatched delete and runs the leak check at exit in place
# of the sanitizer's own, through the leak gate (testing/canary/EngineDeleteGate.h, LeakGate.h; the
# gate reads the blocks' addresses from the report).
function(perivox_browser_engine_env out)
  set(env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0:halt_on_error=0:leak_check_at_exit=0"
          "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan-webengine.supp:report_objects=1")
  if(PERIVOX_SANITIZE)
    list(APPEND env "LD_PRELOAD=$<TARGET_FILE:perivox_engine_delete_gate>")
  endif()
  set(${out} ${env} PARENT_SCOPE)
endfunction()

# perivox_browser_engine_gate(<test programs...>)
# The test programs given perivox_browser_engine_env need the gate built.
function(perivox_browser_engine_gate)
  if(NOT PERIVOX_SANITIZE)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      add_dependencies(${target} perivox_engine_delete_gate)
    endif()
  endforeach()
endfunction()

# perivox_add_program_module(<module> OBJECTS <static library> TAKES <archives...> LINK <libraries...>)
# A module that programs load with dlopen from their own folder (build/bin), made of the objects of
# <static library> and linked with <libraries...> (the system libraries only it needs). Our own
# archives it calls into (TAKES) are left out: it takes them from the program that loads it, so
# there is one logger and one of every singleton in the process. After it links,
# cmake/module_imports.py writes what the program must hold and export for it; a program that loads
# it is linked with perivox_exports_for_module(<program> <module>).
function(perivox_add_program_module module)
  cmake_parse_arguments(M "" "OBJECTS" "TAKES;LINK" ${ARGN})
  add_library(${module} MODULE $<TARGET_OBJECTS:${M_OBJECTS}>)
  target_link_libraries(${module} PRIVATE ${M_LINK})
  set_target_properties(${module} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin"
    BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "$ORIGIN")
  add_dependencies(${module} ${M_TAKES})
  set(archive_files "")
  foreach(archive IN LISTS M_TAKES)
    list(APPEND archive_files "$<TARGET_FILE:${archive}>")
  endforeach()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(imports "${CMAKE_BINARY_DIR}/${module}")
  add_custom_command(TARGET ${module} POST_BUILD
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/module_imports.py"
            "$<TARGET_FILE:${module}>" "${imports}" ${archive_files}
    BYPRODUCTS "${imports}.dynamic-list" "${imports}.undefined"
    VERBATIM)
  install(TARGETS ${module} LIBRARY DESTINATION bin)
endfunction()

# perivox_exports_for_module(<program> <module>)
# A program that loads <module> (perivox_add_program_module): built after it, holding and exporting
# what the module needs of our archives.
function(perivox_exports_for_module program module)
  if(NOT TARGET ${program})
    return()
  endif()
  set(imports "${CMAKE_BINARY_DIR}/${module}")
  add_dependencies(${program} ${module})
  target_link_options(${program} PRIVATE "LINKER:--dynamic-list=${imports}.dynamic-list" "@${imports}.undefined")
  set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS "${imports}.dynamic-list" "${imports}.undefined")
endfunction()

# perivox_add_qml_tests(<name> DIR <folder> [RESOURCES <qrc files...>] [LIBS <targets...>]
#                       [PATHS <NAME> <path>...])
# A Qt Quick Test program over <folder>/tst_*.qml, registered with CTest as <name> (label gui). Its
# main makes the test application first, so QML sees `App` of "Perivox" 1.0, the toolkit module
# "Faceloom" 1.0, the "svg" image provider and the themes and icons the resources bring. PATHS are
# more paths for testing_support::testPath (perivox_test_paths).
function(perivox_add_qml_tests name)
  if(NOT PERIVOX_TESTS OR PERIVOX_TSAN OR NOT TARGET qml_testing)
    return()
  endif()
  cmake_parse_arguments(Q "" "DIR" "RESOURCES;LIBS;PATHS" ${ARGN})
  find_package(Qt6 REQUIRED COMPONENTS QuickTest)
  add_executable(${name} "${PERIVOX_QUICK_TEST_MAIN}" ${Q_RESOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  target_link_libraries(${name} PRIVATE qml_testing Qt6::QuickTest ${Q_LIBS})
  target_compile_definitions(${name} PRIVATE PERIVOX_QUICK_TEST_NAME="${name}")
  perivox_test_paths(${name} PERIVOX_QUICK_TEST_DIR "${Q_DIR}" ${Q_PATHS})
  if(NOT PERIVOX_TSAN)
    target_link_options(${name} PRIVATE -no-pie)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    LABELS gui TIMEOUT 300
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan-quick.supp;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# perivox_refuse_link_cycles(<targets...>)
# Stops the configuration when the given libraries link each other in a cycle, through their
# direct or interface links (other libraries are not followed). Call it once all of them exist.
function(perivox_refuse_link_cycles)
  # Libraries a tree does not build (a fuzzing tree, say) are left out.
  set(watched "")
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      list(APPEND watched ${target})
    endif()
  endforeach()
  foreach(target IN LISTS watched)
    get_target_property(direct ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    set(edges_${target} "")
    foreach(linked IN LISTS direct interface)
      # A static library's private links reach its users as $<LINK_ONLY:name>.
      string(REGEX REPLACE "^\\$<LINK_ONLY:([^>]*)>$" "\\1" linked "${linked}")
      if(linked IN_LIST watched AND NOT linked IN_LIST edges_${target})
        list(APPEND edges_${target} ${linked})
      endif()
    endforeach()
  endforeach()
  # Depth-first search with an explicit stack of "target:next-edge-index" frames.
  set(done "")
  foreach(start IN LISTS watched)
    if(start IN_LIST done)
      continue()
    endif()
    set(path ${start})
    set(positions 0)
    while(path)
      list(GET path -1 current)
      list(GET positions -1 position)
      list(LENGTH edges_${current} count)
      if(position LESS count)
        list(GET edges_${current} ${position} next)
        math(EXPR position "${position} + 1")
        list(POP_BACK positions)
        list(APPEND positions ${position})
        if(next IN_LIST path)
          list(FIND path ${next} from)
          list(SUBLIST path ${from} -1 cycle)
          list(APPEND cycle ${next})
          list(JOIN cycle " -> " text)
          message(FATAL_ERROR "Link cycle between the program's libraries: ${text}")
        endif()
        if(NOT next IN_LIST done)
          list(APPEND path ${next})
          list(APPEND positions 0)
        endif()
      else()
        list(APPEND done ${current})
        list(POP_BACK path)
        list(POP_BACK positions)
      endif()
    endwhile()
  endforeach()
endfunction()

# perivox_refuse_layer_breaks()
# Stops the configuration when a file includes a header of a layer above its own (scripts/check-layers
# holds the layer order, taken from the link graph, and the includes that reach up today with why).
# Link cycles are refused by perivox_refuse_link_cycles; this catches the include that comes first,
# before anyone adds the link. scripts/test runs the script again before every build, since a changed
# #include in a known file does not make CMake configure anew.
function(perivox_refuse_layer_breaks)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/scripts/check-layers" "${PROJECT_SOURCE_DIR}"
    RESULT_VARIABLE result
    ERROR_VARIABLE report)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${report}")
  endif()
endfunction()

# Every target of `dir` and the folders beneath it.
function(perivox_targets_under dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(folders DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    perivox_targets_under("${folder}" beneath)
    list(APPEND targets ${beneath})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The race-detector tree: every program (tests, the programs they start, canaries) carries
# testing/tsan/: exception_order.cpp shows the detector the order libstdc++ gives an exception's
# last release (both of its functions are exported, so that they come before libstdc++'s own for
# every library the program loads), and engine_threads.cpp lets only the browser engine's own
# unjoined threads pass. Neither is instrumented: they run inside the detector's own calls.
function(perivox_tsan_runtime_hooks)
  add_library(perivox_tsan_runtime_hooks OBJECT "${PROJECT_SOURCE_DIR}/testing/tsan/exception_order.cpp"
                                                  "${PROJECT_SOURCE_DIR}/testing/tsan/engine_threads.cpp")
  set_target_properties(perivox_tsan_runtime_hooks PROPERTIES UNITY_BUILD OFF)
  target_compile_options(perivox_tsan_runtime_hooks PRIVATE -fno-sanitize=thread)
  perivox_targets_under("${PROJECT_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(options ${target} LINK_OPTIONS)
    # Programs built without the detector (the symbolizer it starts) have no detector to show.
    if(type STREQUAL "EXECUTABLE" AND NOT "${options}" MATCHES "-fno-sanitize=(all|thread)")
      target_link_libraries(${target} PRIVATE perivox_tsan_runtime_hooks ${CMAKE_DL_LIBS})
      target_link_options(${target} PRIVATE
        "LINKER:--export-dynamic-symbol=_ZNSt15__exception_ptr13exception_ptr10_M_releaseEv"
        "LINKER:--export-dynamic-symbol=__cxa_end_catch")
    endif()
  endforeach()
endfunction()
