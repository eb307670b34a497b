# Helpers shared by every folder's CMakeLists.txt.

# perivox_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS unit|integration|gui] [ENV k=v ...]
#                  [TSAN])
# Builds one GoogleTest executable and registers each of its tests with CTest. TSAN marks tests of
# threaded code: in the ThreadSanitizer tree (PERIVOX_TSAN) only those are built and registered.
function(perivox_add_test name)
  if(NOT PERIVOX_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "TSAN" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(PERIVOX_TSAN AND NOT T_TSAN)
    return()
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest GTest::gmock_main Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  set(env "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1" "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
          "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp"
          "QT_QPA_PLATFORM=offscreen" ${T_ENV})
  if(PERIVOX_TSAN)
    if(NOT TARGET tsan_tests)
      add_custom_target(tsan_tests)
    endif()
    add_dependencies(tsan_tests ${name})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT 300 ENVIRONMENT "${env}")
endfunction()

# perivox_add_tests_from(<prefix> DIR <folder> LIBS <targets...> [LABELS ...] [TSAN])
# One test executable per <folder>/*_test.cpp, named <prefix>_<stem>, so one broken file stays local.
function(perivox_add_tests_from prefix)
  cmake_parse_arguments(T "TSAN" "DIR" "LIBS;LABELS;ENV;EXTRA_SOURCES" ${ARGN})
  set(tsan)
  if(T_TSAN)
    set(tsan TSAN)
  endif()
  file(GLOB test_files CONFIGURE_DEPENDS "${T_DIR}/*_test.cpp")
  foreach(file IN LISTS test_files)
    get_filename_component(stem "${file}" NAME_WE)
    perivox_add_test(${prefix}_${stem} SOURCES "${file}" ${T_EXTRA_SOURCES} LIBS ${T_LIBS} LABELS ${T_LABELS}
                     ENV ${T_ENV} ${tsan})
  endforeach()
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
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER files EXCLUDE REGEX "/(tests|bench|fuzz)/")
  set(${out} ${files} PARENT_SCOPE)
endfunction()
