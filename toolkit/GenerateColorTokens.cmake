# Turns design_tokens.txt (one design-system colour token a line, in ascending byte order) into the
# enumerators of ColorToken and the table of names colorTokenName reads. Run at build time:
#   cmake -DTOKENS=<design_tokens.txt> -DENUM_OUT=<file> -DTABLE_OUT=<file> -P GenerateColorTokens.cmake
# An enumerator's value is its line's position, so the file must be sorted; a name out of order, a
# repeated one or two names that give the same identifier stop the build rather than renumber silently.
cmake_policy(SET CMP0057 NEW)
file(STRINGS "${TOKENS}" names ENCODING UTF-8)

set(enum_text "")
set(table_text "")
set(previous "")
set(identifiers "")
set(index 0)
foreach(name IN LISTS names)
  if(NOT name MATCHES "^[A-Za-z][A-Za-z0-9-]*$")
    message(FATAL_ERROR "${TOKENS}:${index}: '${name}' is not a token name")
  endif()
  if(index GREATER 0 AND NOT previous STRLESS name)
    message(FATAL_ERROR "${TOKENS}: '${name}' does not sort after '${previous}'")
  endif()
  # "button-primary-background" -> ButtonPrimaryBackground; inner capitals stay.
  string(REPLACE "-" ";" parts "${name}")
  set(identifier "")
  foreach(part IN LISTS parts)
    string(SUBSTRING "${part}" 0 1 head)
    string(SUBSTRING "${part}" 1 -1 tail)
    string(TOUPPER "${head}" head)
    string(APPEND identifier "${head}${tail}")
  endforeach()
  if(identifier IN_LIST identifiers)
    message(FATAL_ERROR "${TOKENS}: '${name}' gives the identifier ${identifier} twice")
  endif()
  list(APPEND identifiers "${identifier}")
  string(APPEND enum_text "    ${identifier} = ${index},\n")
  string(APPEND table_text "    \"${name}\",\n")
  set(previous "${name}")
  math(EXPR index "${index} + 1")
endforeach()

set(banner "// Generated from design_tokens.txt at build time; edit that file instead.\n")
file(WRITE "${ENUM_OUT}.tmp" "${banner}${enum_text}")
file(WRITE "${TABLE_OUT}.tmp" "${banner}${table_text}")
# Rewriting only on a change keeps every includer from recompiling on each run.
file(COPY_FILE "${ENUM_OUT}.tmp" "${ENUM_OUT}" ONLY_IF_DIFFERENT)
file(COPY_FILE "${TABLE_OUT}.tmp" "${TABLE_OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${ENUM_OUT}.tmp" "${TABLE_OUT}.tmp")
