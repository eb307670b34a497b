# QML compiled ahead of time. The files stay in the resources they are served from ("qrc:/Qml/...");
# qmlcachegen turns each into byte code at build time and a loader hands the engine that code for
# the file's resource path, so a start neither parses nor compiles them (a fresh home folder has no
# disk cache either).
#
# perivox_compile_qml(<target> PREFIX <prefix> BASE <folder> FILES <files...>)
#     files served as <prefix>/<path below BASE>
# perivox_compile_qml(<target> QRC <file.qrc>)
#     files as a resource file serves them
# perivox_add_qml_resources(<target> <name> PREFIX <prefix> BASE <folder> FILES <files...>)
#     qt_add_resources with the same arguments, and the files compiled as above
#
# The byte code is tied to the Qt version it was made with; the engine compiles the source again
# when they differ. Only .qml and .js files are compiled.

function(perivox_compile_qml target)
  cmake_parse_arguments(Q "" "PREFIX;BASE;QRC;NAME" "FILES" ${ARGN})
  # One loader per call; a target may compile several sets of files.
  set(unit "${target}")
  if(Q_NAME)
    set(unit "${Q_NAME}")
  endif()
  set(entries) # "<resource path>|<file>"
  if(Q_QRC)
    file(READ "${Q_QRC}" qrc)
    get_filename_component(qrc_dir "${Q_QRC}" DIRECTORY)
    string(REGEX MATCH "prefix=\"([^\"]*)\"" _ "${qrc}")
    set(prefix "${CMAKE_MATCH_1}")
    string(REGEX MATCHALL "<file[^>]*>[^<]+</file>" files "${qrc}")
    foreach(item IN LISTS files)
      string(REGEX MATCH "<file( alias=\"([^\"]*)\")?>([^<]+)</file>" _ "${item}")
      set(name "${CMAKE_MATCH_2}")
      set(file "${CMAKE_MATCH_3}")
      if(name STREQUAL "")
        set(name "${file}")
      endif()
      list(APPEND entries "${prefix}/${name}|${qrc_dir}/${file}")
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${Q_QRC}")
  else()
    foreach(file IN LISTS Q_FILES)
      file(RELATIVE_PATH name "${Q_BASE}" "${file}")
      list(APPEND entries "${Q_PREFIX}/${name}|${file}")
    endforeach()
  endif()

  set(tool "$<TARGET_FILE:Qt6::qmlcachegen>")
  set(out_dir "${CMAKE_CURRENT_BINARY_DIR}/qmlcache")
  set(outputs)
  set(resource_paths)
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 resource_path)
    list(GET parts 1 file)
    if(NOT file MATCHES "\\.(qml|js)$")
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "${resource_path}" id)
    set(output "${out_dir}/${unit}${id}.cpp")
    add_custom_command(OUTPUT "${output}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
      COMMAND ${tool} --bare --only-bytecode --resource-path "${resource_path}" -o "${output}" "${file}"
      DEPENDS "${file}" ${tool}
      COMMENT "Compiling ${resource_path} ahead of time"
      VERBATIM)
    list(APPEND outputs "${output}")
    list(APPEND resource_paths "${resource_path}")
  endforeach()
  if(NOT outputs)
    return()
  endif()

  # The loader's name must end so: qmlcachegen writes a loader instead of a unit for it.
  set(loader "${out_dir}/${unit}_qmlcache_loader.cpp")
  set(list_file "${out_dir}/${unit}_qmlcache_files.rsp")
  list(JOIN resource_paths "\n" list_text)
  file(CONFIGURE OUTPUT "${list_file}" CONTENT "${list_text}\n")
  add_custom_command(OUTPUT "${loader}"
    COMMAND ${tool} --resource-name "qmlcache_${unit}" -o "${loader}" "@${list_file}"
    DEPENDS "${list_file}" ${tool}
    VERBATIM)

  # One translation unit for all of them: each generated file is small but includes much of Qt QML.
  # Every unit lives in a namespace named after its resource path, so they do not clash.
  set(all "${out_dir}/${unit}_qmlcache_all.cpp")
  set(all_text "// Generated: the byte code of every compiled QML file of ${unit} and its loader.\n")
  foreach(output IN LISTS outputs loader)
    string(APPEND all_text "#include \"${output}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT "${all}" CONTENT "${all_text}")
  set_source_files_properties("${all}" PROPERTIES OBJECT_DEPENDS "${outputs};${loader}")
  add_custom_target(${unit}_qmlcache_sources DEPENDS ${outputs} "${loader}")
  add_library(${unit}_qmlcache OBJECT "${all}")
  add_dependencies(${unit}_qmlcache ${unit}_qmlcache_sources)
  target_link_libraries(${unit}_qmlcache PRIVATE Qt6::Qml)
  set_target_properties(${unit}_qmlcache PROPERTIES POSITION_INDEPENDENT_CODE ON UNITY_BUILD OFF
                        AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    # Nothing refers to the loader: it registers itself when the program starts. Its objects go to
    # every program that links the library, not into the archive, where the linker would drop them.
    target_link_libraries(${target} INTERFACE "$<TARGET_OBJECTS:${unit}_qmlcache>")
    add_dependencies(${target} ${unit}_qmlcache)
  else()
    target_sources(${target} PRIVATE "$<TARGET_OBJECTS:${unit}_qmlcache>")
  endif()
endfunction()

function(perivox_add_qml_resources target name)
  cmake_parse_arguments(Q "" "PREFIX;BASE" "FILES" ${ARGN})
  qt_add_resources(${target} ${name} PREFIX "${Q_PREFIX}" BASE "${Q_BASE}" FILES ${Q_FILES})
  perivox_compile_qml(${target} NAME ${name} PREFIX "${Q_PREFIX}" BASE "${Q_BASE}" FILES ${Q_FILES})
endfunction()
