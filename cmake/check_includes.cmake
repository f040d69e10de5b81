# Checks that every quoted include under SOURCE_DIR/src is rooted at src/
# ("platform/...", "shared/...", "services/..."). A quoted include is first
# looked up beside the including file, which no include directory controls:
# "libcxxutil/ut_idle.h" written in src/shared would reach a layer that the
# including library does not name. Rooted includes go through the include
# trees alone. Run with cmake -P; writes STAMP when every include passes.
file(GLOB_RECURSE files ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.c ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.in)
set(bad "")
foreach(file IN LISTS files)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"(platform|shared|services)/[^\"]*\"")
      file(RELATIVE_PATH rel ${SOURCE_DIR} ${file})
      string(STRIP "${line}" line)
      string(APPEND bad "\n  ${rel}: ${line}")
    endif()
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "Includes in src/ are rooted at src/ (\"shared/...\"):${bad}")
endif()
file(TOUCH ${STAMP})
