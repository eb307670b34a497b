# Fails when a plug-in layer includes a header of a layer above it (see plugin/README.md):
#   families/common/  may not include a family's folder, the core or settings;
#   settings/         may include of the core only its service interfaces (control/services/), and
#                     no family;
#   control/          (the core) may not include a family header: it makes families only through
#                     the factory.
# The device layer has a check of its own (device/tests/check_no_core_includes.cmake). Tests are
# exempt. PLUGIN_DIR is the plug-in's source folder.
# Each rule: the layer's folder, what it may not include, and what of that it still may ("-": none).
set(rules
  "families/common#(control|plugin_control|settings|families/(accessories|codec_kit|generic|ob|px|qaro|zib))/#-"
  "settings#(control|plugin_control|families)/#control/services/"
  "control#families/#-")
set(offenders "")
set(count 0)
foreach(rule IN LISTS rules)
  string(REPLACE "#" ";" parts "${rule}")
  list(GET parts 0 layer)
  list(GET parts 1 forbidden)
  list(GET parts 2 allowed)
  file(GLOB_RECURSE sources "${PLUGIN_DIR}/${layer}/*.h" "${PLUGIN_DIR}/${layer}/*.cpp")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative "${PLUGIN_DIR}" "${source}")
    if(relative MATCHES "/tests/")
      continue()
    endif()
    math(EXPR count "${count} + 1")
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](${forbidden})")
    foreach(line IN LISTS lines)
      if(NOT allowed STREQUAL "-" AND line MATCHES "[\"<]${allowed}")
        continue()
      endif()
      list(APPEND offenders "${relative}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n" report)
  message(FATAL_ERROR "a plug-in layer includes a header of a layer above it:\n${report}")
endif()
if(count EQUAL 0)
  message(FATAL_ERROR "no plug-in sources found under ${PLUGIN_DIR}")
endif()
