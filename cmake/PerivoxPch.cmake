# One precompiled header for every test program.
#
# Every test program used to compile its own precompiled header of GoogleTest and the standard
# library: the same header, some 4 s of compiler time under the sanitizers, built again for each of
# some 80 programs. Now a small object library (the "donor") compiles it once and every test program
# reuses it (REUSE_FROM).
#
# A precompiled header only serves a compile with the flags it was made with; GCC says so with
# -Winvalid-pch and falls back to reading the headers. The donor therefore compiles exactly as the
# test programs do:
#   - position-independent code: Qt asks -fPIC of every program that links it (after the -fPIE of a
#     program), so perivox_add_test compiles every test program with -fPIC, as the donor is;
#   - UBSan's vptr check: GCC instruments the inline functions of a header as it parses them, so the
#     programs that leave the check out (perivox_no_vptr_check) reuse a donor that leaves it out too.
# Definitions that only some programs have (Qt's QT_*_LIB, cpprest's CPPREST_*) are not read by
# these headers, which GCC checks.
#
# With ccache (scripts/build), the header is compiled through the cache too, so a second checkout
# gets the same bytes, and every file that uses it hits: ccache hashes the header it reads.
#
# Only GCC builds precompile it. clang writes the absolute paths of the build folder into its
# precompiled header (and its inputs' time stamps, unless told otherwise), so no two checkouts make
# the same one, and every test file that used it missed the cache in a fresh clone: 200 compiles of
# some 30 s each. Nor does clang gain from it: a unity batch of tests compiles as fast without it
# (the batch's own code outweighs the headers; docs/build-times.md). A clang tree includes the same
# headers first in every test file instead, so both trees see them in the same order (GoogleTest's
# headers must come before the REST library's "U" macro).

set(PERIVOX_TEST_HEADERS
  <gmock/gmock.h> <gtest/gtest.h>
  <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <filesystem> <functional> <map>
  <memory> <mutex> <optional> <set> <string> <thread> <unordered_map> <vector>)

# perivox_pch_donor(<out-var> <novptr: ON|OFF>)
function(perivox_pch_donor out novptr)
  set(name perivox_pch_test)
  if(novptr)
    string(APPEND name _novptr)
  endif()
  if(NOT TARGET ${name})
    set(source "${CMAKE_BINARY_DIR}/pch/${name}.cpp")
    file(CONFIGURE OUTPUT "${source}" CONTENT "// Compiles the precompiled header of ${name} (cmake/PerivoxPch.cmake).\n")
    add_library(${name} OBJECT "${source}")
    target_link_libraries(${name} PRIVATE GTest::gmock GTest::gtest Threads::Threads)
    target_precompile_headers(${name} PRIVATE ${PERIVOX_TEST_HEADERS})
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON UNITY_BUILD OFF)
    if(novptr)
      target_compile_options(${name} PRIVATE -fno-sanitize=vptr)
    endif()
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# perivox_precompiled_headers(): called once every target exists; each test program
# (perivox_add_test) reuses the donor that matches its flags.
function(perivox_precompiled_headers)
  get_property(tests GLOBAL PROPERTY PERIVOX_PCH_TESTS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(prelude "${CMAKE_BINARY_DIR}/pch/perivox_test_headers.h")
    list(TRANSFORM PERIVOX_TEST_HEADERS PREPEND "#include " OUTPUT_VARIABLE lines)
    list(JOIN lines "\n" lines)
    file(CONFIGURE OUTPUT "${prelude}" CONTENT "// Included first in every test file (cmake/PerivoxPch.cmake).\n#pragma once\n${lines}\n")
    foreach(target IN LISTS tests)
      target_compile_options(${target} PRIVATE "SHELL:-include ${prelude}")
    endforeach()
    return()
  endif()
  foreach(target IN LISTS tests)
    get_target_property(options ${target} COMPILE_OPTIONS)
    set(novptr OFF)
    if("-fno-sanitize=vptr" IN_LIST options)
      set(novptr ON)
    endif()
    perivox_pch_donor(donor ${novptr})
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endforeach()
endfunction()
