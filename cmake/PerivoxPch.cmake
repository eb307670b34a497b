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
    target_precompile_headers(${name} PRIVATE
      <gmock/gmock.h> <gtest/gtest.h>
      <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <filesystem> <functional> <map>
      <memory> <mutex> <optional> <set> <string> <thread> <unordered_map> <vector>)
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
