# tovx_embed_text(<out-var> INPUT <file> SYMBOL <c-identifier>)
# Generates, at build time, a .cpp defining `extern const unsigned char <SYMBOL>[]` with the file's bytes and a
# terminating NUL, and appends its path to <out-var>. The file is the only copy under version control.
# Run as a script (cmake -DINPUT=... -DOUTPUT=... -DSYMBOL=... -P EmbedText.cmake) it writes that .cpp.

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED INPUT)
  file(READ "${INPUT}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  get_filename_component(name "${INPUT}" NAME)
  file(WRITE "${OUTPUT}.tmp"
    "// Generated at build time from ${name}; edit that file instead.\n"
    "extern const unsigned char ${SYMBOL}[];\n"
    "const unsigned char ${SYMBOL}[] = {${bytes}0x00};\n")
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.tmp")
  return()
endif()

set(TOVX_EMBED_TEXT_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(tovx_embed_text out_var)
  cmake_parse_arguments(ARG "" "INPUT;SYMBOL" "" ${ARGN})
  if(NOT ARG_INPUT OR NOT ARG_SYMBOL)
    message(FATAL_ERROR "tovx_embed_text needs INPUT and SYMBOL")
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${ARG_SYMBOL}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${ARG_INPUT} -DOUTPUT=${output} -DSYMBOL=${ARG_SYMBOL}
            -P ${TOVX_EMBED_TEXT_SCRIPT}
    DEPENDS ${ARG_INPUT} ${TOVX_EMBED_TEXT_SCRIPT}
    COMMENT "Embedding ${ARG_INPUT}"
    VERBATIM)
  set(${out_var} ${${out_var}} ${output} PARENT_SCOPE)
endfunction()
