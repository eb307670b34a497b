# Unity builds of the check trees, with batches that are safe to share a translation unit.
#
# CMake's own batches take sources in list order, so two files that each keep a helper of the same
# name (a "kTimeout" or a "readFile" in an anonymous namespace) meet by chance and the batch fails
# to compile. cmake/unity_batches.py reads what each source declares for itself and packs files
# that do not clash; CMake then builds each pack as one unit (UNITY_BUILD_MODE GROUP), and a source
# left out of every pack is compiled alone. The packs are worked out at configure time: a change
# that makes two packed files clash shows as a compile error until the next configure, which
# scripts/build runs whenever a source or header changed since the last one.

function(perivox_unity_collect_targets dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    perivox_unity_collect_targets("${sub}" more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(perivox_unity_batches)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  perivox_unity_collect_targets("${PROJECT_SOURCE_DIR}" targets)
  set(listing "")
  set(unity_targets "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(unity ${target} UNITY_BUILD)
    if(NOT unity)
      continue()
    endif()
    list(APPEND unity_targets ${target})
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|cc|cxx)$")
        continue()
      endif()
      get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${dir}")
      if(NOT EXISTS "${path}")
        continue() # generated: compiled alone
      endif()
      set(own_settings OFF)
      foreach(property SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS
                       INCLUDE_DIRECTORIES)
        get_source_file_property(value "${path}" TARGET_DIRECTORY ${target} ${property})
        if(value)
          set(own_settings ON)
        endif()
      endforeach()
      if(NOT own_settings)
        string(APPEND listing "${target}\t${path}\n")
      endif()
    endforeach()
  endforeach()

  set(folder "${CMAKE_BINARY_DIR}/unity")
  file(MAKE_DIRECTORY "${folder}")
  file(WRITE "${folder}/sources.txt" "${listing}")
  execute_process(
    COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/unity_batches.py" ${PERIVOX_UNITY_BATCH}
            "${PROJECT_SOURCE_DIR}" "${folder}/sources.txt" "${folder}/batches.txt"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "unity_batches.py failed (${result})")
  endif()
  # scripts/build configures again when a source is newer than this stamp.
  file(TOUCH "${folder}/stamp")
  file(STRINGS "${folder}/batches.txt" lines)
  foreach(line IN LISTS lines)
    string(REPLACE "\t" ";" fields "${line}")
    list(LENGTH fields count)
    if(NOT count EQUAL 3)
      continue()
    endif()
    list(GET fields 0 target)
    list(GET fields 1 batch)
    list(GET fields 2 path)
    set_source_files_properties("${path}" TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP "${target}_${batch}")
  endforeach()
  foreach(target IN LISTS unity_targets)
    set_target_properties(${target} PROPERTIES UNITY_BUILD_MODE GROUP)
  endforeach()
endfunction()
