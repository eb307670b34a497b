# cmake -DCOMMANDS=<compile_commands.json> -DTOP=<source folder> -DBUILD=<build folder> -P CheckCompileLines.cmake
# Fails when a compile line defines a macro whose value names the checkout or its build folder
# (-DNAME="/path/of/this/checkout/..."). Such a line differs in every checkout, so no other checkout
# on the machine finds its files in the shared compiler cache (scripts/build); a test program gets
# its paths through perivox_test_paths (cmake/Perivox.cmake) instead.
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${COMMANDS}" lines REGEX "\"command\"")
set(found "")
foreach(line IN LISTS lines)
  string(REGEX MATCHALL "-D[A-Za-z_][A-Za-z0-9_]*=[^ ]*" definitions "${line}")
  foreach(definition IN LISTS definitions)
    foreach(folder IN ITEMS "${TOP}" "${BUILD}")
      string(FIND "${definition}" "${folder}" at)
      if(NOT at EQUAL -1 AND NOT definition IN_LIST found)
        list(APPEND found "${definition}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n  " text)
  message(FATAL_ERROR "compile lines name the checkout in a macro definition:\n  ${text}")
endif()
list(LENGTH lines count)
message(STATUS "${count} compile lines, none names the checkout in a macro definition")
