# The tables that wavebox-plot, the web page and the tests share, each kept once as a text
# file (plot/palette.txt, tests/support/result_digests.txt) and written from it here as a C++
# header or a JavaScript module. Included, this file gives wavebox_shared_table(); run with
# cmake -P it writes one of them (TABLE palette or digests, SOURCE, OUTPUT ending in .h or .js).

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# Has the build write `output` from `source` whenever either or this file changes.
function(wavebox_shared_table table source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DTABLE=${table} -DSOURCE=${source} -DOUTPUT=${output}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${source} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Writing ${output} from ${source}" VERBATIM)
endfunction()

# The rows of `source`, blank lines and # comments left out, each a list of its words
# joined by commas.
function(read_table source rows_var)
  file(STRINGS ${source} lines)
  set(rows "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    string(REGEX REPLACE "[ \t]+" "," words "${line}")
    list(APPEND rows "${words}")
  endforeach()
  set(${rows_var} "${rows}" PARENT_SCOPE)
endfunction()

# The palette's stops and NaN grey: in `cpp_var` the C++ (plot/palette.h includes it after
# the types it uses), in `js_var` the page's.
function(palette_table rows cpp_var js_var)
  set(stops_h "")
  set(stops_js "")
  set(count 0)
  foreach(row IN LISTS rows)
    string(REPLACE "," ";" words "${row}")
    list(GET words 0 at)
    list(SUBLIST words 1 3 rgb)
    list(JOIN rgb ", " colour)
    if(at STREQUAL "nan")
      set(nan "${colour}")
    else()
      string(APPEND stops_h "    {${at}, {${colour}}},\n")
      string(APPEND stops_js "  [${at}, [${colour}]],\n")
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  string(CONCAT text "namespace wavebox::plot {\n\n"
         "inline constexpr std::array<PaletteStop, ${count}> palette_stops{{\n${stops_h}}};\n\n"
         "inline constexpr Rgb nan_colour{${nan}};\n\n}  // namespace wavebox::plot\n")
  set(${cpp_var} "${text}" PARENT_SCOPE)
  set(${js_var} "export const PALETTE = [\n${stops_js}];\n\nexport const NAN_COLOUR = [${nan}];\n"
      PARENT_SCOPE)
endfunction()

# The recorded digests: in `cpp_var` the C++ (tests/support/result_digests.h includes it
# after ResultDigest), in `js_var` the web tests'. A row may hold a level alone: its digest is empty.
function(digests_table rows cpp_var js_var)
  set(entries_h "")
  set(entries_js "")
  set(count 0)
  foreach(row IN LISTS rows)
    string(REPLACE "," ";" words "${row}")
    list(APPEND words "")
    list(GET words 0 level)
    list(GET words 1 digest)
    set(level_h "${level}")
    if(level STREQUAL "-2147483648")
      set(level_h "-2147483647 - 1")  # the lowest int32_t has no literal of its own in C++
    endif()
    string(APPEND entries_h "    {${level_h}, \"${digest}\"},\n")
    string(APPEND entries_js "  { level: ${level}, sha256: '${digest}' },\n")
    math(EXPR count "${count} + 1")
  endforeach()
  string(CONCAT text "namespace wavebox::testing {\n\n"
         "inline constexpr std::array<ResultDigest, ${count}> result_digests = {{\n"
         "${entries_h}}};\n\n}  // namespace wavebox::testing\n")
  set(${cpp_var} "${text}" PARENT_SCOPE)
  set(${js_var} "export const resultDigests = [\n${entries_js}];\n" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_path(GET OUTPUT EXTENSION LAST_ONLY extension)
  string(SUBSTRING "${extension}" 1 -1 form)
  if(NOT form MATCHES "^(h|js)$" OR NOT TABLE MATCHES "^(palette|digests)$")
    message(FATAL_ERROR "shared-tables: no ${TABLE} table as .${form}")
  endif()
  read_table(${SOURCE} rows)
  cmake_language(CALL ${TABLE}_table "${rows}" cpp_text js_text)
  if(form STREQUAL "h")
    set(body "#pragma once\n\n#include <array>\n\n${cpp_text}")
  else()
    set(body "${js_text}")
  endif()
  cmake_path(RELATIVE_PATH SOURCE BASE_DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/.. OUTPUT_VARIABLE shown)
  file(WRITE ${OUTPUT} "// Written by the build from ${shown}: edit that file instead.\n${body}")
endif()
