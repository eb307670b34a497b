# Run by CTest (a test include file of perivox_add_test): registers one test per GoogleTest suite of
# perivox_exe as <perivox_prefix>.<Suite>, running "<Suite>.*". The listing is kept beside the
# program and made again whenever the program is newer.
# The suites in perivox_per_test_suites have a process per test instead, <perivox_prefix>.<Suite>.<Test>.
# Suites named <Name>OnX11 are left to the registration their program makes under a virtual X server.
#   perivox_exe, perivox_prefix, perivox_labels, perivox_env (a list), perivox_listing,
#   perivox_per_test_suites (a list), perivox_cost (empty: from the labels)

if(NOT EXISTS "${perivox_exe}")
  # Not built (yet): one test that fails and says so, rather than none.
  add_test("${perivox_prefix}.NOT_BUILT" "${perivox_exe}")
  return()
endif()

if(NOT EXISTS "${perivox_listing}" OR "${perivox_exe}" IS_NEWER_THAN "${perivox_listing}")
  execute_process(COMMAND "${perivox_exe}" --gtest_list_tests
                  OUTPUT_VARIABLE perivox_list RESULT_VARIABLE perivox_result TIMEOUT 60)
  if(NOT perivox_result EQUAL 0)
    add_test("${perivox_prefix}.LISTING_FAILED" "${perivox_exe}" --gtest_list_tests)
    return()
  endif()
  file(WRITE "${perivox_listing}" "${perivox_list}")
else()
  file(READ "${perivox_listing}" perivox_list)
endif()

# A suite line starts in the first column and ends with "." (a typed suite adds "  # TypeParam = ...");
# its tests follow, indented.
string(REPLACE ";" "\\;" perivox_list "${perivox_list}")
string(REPLACE "\n" ";" perivox_lines "${perivox_list}")
# A fresh tree has no timings of earlier runs, so CTest starts tests in the order they are listed
# unless they state a cost. The system tests run whole programs for a minute or more each: they go
# first, so that the parallel run does not end on one of them started last; a program may state its
# own cost (the browser engine's, whose suites run a minute or more under load, goes next).
# (CTest reads this file without the project's policies, so no IN_LIST.)
list(FIND perivox_labels system perivox_system)
list(FIND perivox_labels gui perivox_gui)
list(FIND perivox_labels integration perivox_integration)
if(NOT perivox_cost STREQUAL "")
  # the program's own
elseif(perivox_system GREATER -1)
  set(perivox_cost 100)
elseif(perivox_gui GREATER -1 OR perivox_integration GREATER -1)
  set(perivox_cost 10)
else()
  set(perivox_cost 0)
endif()
function(perivox_register test filter)
  add_test("${test}" "${perivox_exe}" "--gtest_filter=${filter}")
  # 77: every test the filter selects skipped itself (testing/gtest_main/): shown as skipped, not passed.
  set_tests_properties("${test}" PROPERTIES LABELS "${perivox_labels}" TIMEOUT 900 ENVIRONMENT "${perivox_env}"
                       COST ${perivox_cost} SKIP_RETURN_CODE 77)
endfunction()

set(perivox_suite "")
set(perivox_per_test OFF)
foreach(perivox_line IN LISTS perivox_lines)
  if(perivox_line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(perivox_suite "${CMAKE_MATCH_1}")
    list(FIND perivox_per_test_suites "${perivox_suite}" perivox_found)
    if(perivox_suite MATCHES "OnX11$")
      # Needs an X server: its program registers it once more under xvfb-run, where it runs; here it
      # would only skip.
      set(perivox_per_test OFF)
    elseif(perivox_found GREATER -1)
      set(perivox_per_test ON)
    else()
      set(perivox_per_test OFF)
      perivox_register("${perivox_prefix}.${perivox_suite}" "${perivox_suite}.*")
    endif()
  elseif(perivox_per_test AND perivox_line MATCHES "^  ([^ ]+)")
    set(perivox_name "${CMAKE_MATCH_1}")
    if(NOT perivox_name MATCHES "^DISABLED_")
      perivox_register("${perivox_prefix}.${perivox_suite}.${perivox_name}" "${perivox_suite}.${perivox_name}")
    endif()
  endif()
endforeach()
