# Writes the C++ source that holds target images as byte arrays. Run by the
# build (cmake -P) with OUTPUT, HEADER, NAMESPACE, READOBJ and the '|'-separated
# lists NAMES, BINS, OBJS and SIZES (0: any size).
string(REPLACE "|" ";" _names "${NAMES}")
string(REPLACE "|" ";" _bins "${BINS}")
string(REPLACE "|" ";" _objs "${OBJS}")
string(REPLACE "|" ";" _sizes "${SIZES}")

set(_out "// Generated from the assembled target images; do not edit.\n#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n")
list(LENGTH _names _count)
math(EXPR _last "${_count} - 1")
foreach(_i RANGE ${_last})
  list(GET _names ${_i} _name)
  list(GET _bins ${_i} _bin)
  list(GET _objs ${_i} _obj)
  list(GET _sizes ${_i} _want)

  execute_process(COMMAND ${READOBJ} -r ${_obj} OUTPUT_VARIABLE _relocs RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${_name}: llvm-readobj failed on ${_obj}")
  endif()
  if(_relocs MATCHES "R_[A-Z0-9_]+")
    message(FATAL_ERROR "${_name}: the image is not self-contained, its object still has relocations:\n${_relocs}")
  endif()

  file(SIZE ${_bin} _bytes)
  if(NOT _want EQUAL 0 AND NOT _bytes EQUAL _want)
    message(FATAL_ERROR "${_name}: the image has ${_bytes} bytes, ${_want} are required")
  endif()
  if(_bytes EQUAL 0)
    message(FATAL_ERROR "${_name}: the image is empty")
  endif()
  file(READ ${_bin} _hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _list "${_hex}")
  string(APPEND _out "\nalignas(8) const uint8_t ${_name}[] = {\n    ${_list}\n};\nconst size_t ${_name}_size = ${_bytes};\n")
endforeach()
string(APPEND _out "\n}  // namespace ${NAMESPACE}\n")

file(WRITE ${OUTPUT} "${_out}")
