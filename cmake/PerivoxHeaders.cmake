# Every header of ours compiled on its own (target `headers_alone`, not part of `all`).
#
# The check trees compile in batches, where a file included earlier in the batch can bring in what a
# header forgot, and a release source may happen to include that header after the one it needs. A
# user builds neither way of hiding it: each header here gets a translation unit that includes it
# and nothing else, with the flags, include folders and definitions of the library that owns it (the
# library with a source in the header's folder or the nearest folder above it, where a source of the
# header's own name picks among several; else the first library made by the nearest folder's
# CMakeLists.txt). scripts/test builds it in the release tree.
#
# The generated files name their header relative to the top of the tree, so every checkout compiles
# the same text and a second checkout takes them from the shared compiler cache.

function(perivox_headers_alone)
  perivox_unity_collect_targets("${PROJECT_SOURCE_DIR}" targets)
  set(folders "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE|INTERFACE_LIBRARY)$")
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    string(MAKE_C_IDENTIFIER "${dir}" dir_key)
    if(NOT DEFINED listed_in_${dir_key})
      set(listed_in_${dir_key} ${target})
    endif()
    if(type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
        continue()
      endif()
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${dir}")
      if(NOT path MATCHES "^${PROJECT_SOURCE_DIR}/" OR path MATCHES "/(tests|testing|fuzz|bench)/")
        continue()
      endif()
      get_filename_component(folder "${path}" DIRECTORY)
      get_filename_component(stem "${path}" NAME_WE)
      string(MAKE_C_IDENTIFIER "${folder}" key)
      if(NOT DEFINED owners_${key})
        set(owners_${key} "")
      endif()
      if(NOT target IN_LIST owners_${key})
        list(APPEND owners_${key} ${target})
      endif()
      set(stem_${key}_${stem} ${target})
    endforeach()
  endforeach()

  file(GLOB_RECURSE headers CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE "${PROJECT_SOURCE_DIR}"
       "${PROJECT_SOURCE_DIR}/*.h")
  list(FILTER headers EXCLUDE REGEX "^(build|\\.cache|\\.git|third_party)/")
  list(FILTER headers EXCLUDE REGEX "(^|/)(tests|testing|fuzz|bench)/")

  set(checked_targets "")
  foreach(header IN LISTS headers)
    get_filename_component(folder "${PROJECT_SOURCE_DIR}/${header}" DIRECTORY)
    get_filename_component(stem "${header}" NAME_WE)
    set(owner "")
    while(owner STREQUAL "")
      string(MAKE_C_IDENTIFIER "${folder}" key)
      if(DEFINED stem_${key}_${stem})
        set(owner ${stem_${key}_${stem}})
      elseif(DEFINED owners_${key})
        list(GET owners_${key} 0 owner)
      elseif(DEFINED listed_in_${key})
        set(owner ${listed_in_${key}})
      elseif(folder STREQUAL PROJECT_SOURCE_DIR OR NOT folder MATCHES "^${PROJECT_SOURCE_DIR}/")
        break()
      else()
        get_filename_component(folder "${folder}" DIRECTORY)
      endif()
    endwhile()
    if(owner STREQUAL "")
      message(FATAL_ERROR "headers_alone: no library owns ${header}")
    endif()
    string(MAKE_C_IDENTIFIER "${header}" unit)
    set(source "${CMAKE_BINARY_DIR}/headers_alone/${unit}.cpp")
    file(CONFIGURE OUTPUT "${source}" CONTENT "#include \"${header}\"\n")
    # websocketpp 0.8 compiles only as C++17, as the files that include it are (Network).
    file(STRINGS "${PROJECT_SOURCE_DIR}/${header}" websocketpp REGEX "^#include <websocketpp/")
    if(websocketpp)
      set_source_files_properties("${source}" PROPERTIES COMPILE_OPTIONS "-std=gnu++17")
    endif()
    list(APPEND alone_${owner} "${source}")
    if(NOT owner IN_LIST checked_targets)
      list(APPEND checked_targets ${owner})
    endif()
  endforeach()

  add_custom_target(headers_alone)
  foreach(owner IN LISTS checked_targets)
    set(name headers_alone_${owner})
    add_library(${name} OBJECT EXCLUDE_FROM_ALL ${alone_${owner}})
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}")
    get_target_property(type ${owner} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      # A library of headers alone: what it asks of its users is all a header of it may rely on.
      target_link_libraries(${name} PRIVATE ${owner})
    else()
      target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${owner},INCLUDE_DIRECTORIES>)
      target_compile_definitions(${name} PRIVATE $<TARGET_PROPERTY:${owner},COMPILE_DEFINITIONS>)
      target_compile_options(${name} PRIVATE $<TARGET_PROPERTY:${owner},COMPILE_OPTIONS>)
    endif()
    set_target_properties(${name} PROPERTIES
      UNITY_BUILD OFF AUTOMOC OFF AUTOUIC OFF AUTORCC OFF DISABLE_PRECOMPILE_HEADERS ON
      CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
    # Headers the owner generates while it builds (tokens, exports) exist before they are read.
    add_dependencies(${name} ${owner})
    add_dependencies(headers_alone ${name})
  endforeach()
endfunction()
