# The build's part of the version stamps: the texts of the four "@(#)" stamp
# fields and the ten words of the build record, written into a generated
# source of the runtime library at configure time.
#
# qvr_version_stamps(<target>) adds that source to <target>. The texts come
# from the project's version, the account and directory of the build and the
# version-control state of the source tree; the queries in gen_version.cpp
# read them back.

# The maker's name and its comma and blank take 22 bytes, so that the version
# number in the product stamp always begins at byte 26 of the field.
set(QVR_STAMP_COMPANY "Quiln Design Systems")
set(QVR_STAMP_PRODUCT "HyperFlash")

# Length of a stamp's text: the field is 384 bytes, "@(#)" takes four and the
# NUL one; the blank template is the same text without "@(#)".
set(_qvr_stamp_text_max 379)

# A C string literal holding text padded with spaces to exactly width
# characters. Bytes outside printable ASCII become '?', and a text that is too
# long is cut, so the field always has its fixed size.
function(_qvr_stamp_literal out text width)
  string(REGEX REPLACE "[^ -~]" "?" text "${text}")
  string(LENGTH "${text}" n)
  if(n GREATER width)
    string(SUBSTRING "${text}" 0 ${width} text)
    set(n ${width})
  endif()
  math(EXPR pad "${width} - ${n}")
  if(pad GREATER 0)
    string(REPEAT " " ${pad} spaces)
    string(APPEND text "${spaces}")
  endif()
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "?" "\\?" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Output of a git command in the source tree, or the fallback.
function(_qvr_git out fallback)
  set(value "${fallback}")
  if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} ${ARGN}
      OUTPUT_VARIABLE result RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND NOT result STREQUAL "")
      set(value "${result}")
    endif()
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(qvr_version_stamps target)
  string(LENGTH "${QVR_STAMP_COMPANY}" company_length)
  if(NOT company_length EQUAL 20)
    message(FATAL_ERROR "QVR_STAMP_COMPANY must be 20 characters long: the version begins at byte 26")
  endif()
  set(major ${PROJECT_VERSION_MAJOR})
  set(minor ${PROJECT_VERSION_MINOR})
  set(micro ${PROJECT_VERSION_PATCH})

  set(account "$ENV{USER}")
  if(account STREQUAL "")
    set(account "$ENV{LOGNAME}")
  endif()
  if(account STREQUAL "")
    execute_process(COMMAND id -un OUTPUT_VARIABLE account ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(account STREQUAL "")
    set(account "unknown")
  endif()

  find_package(Git QUIET)
  _qvr_git(origin "${CMAKE_SOURCE_DIR}" config --get remote.origin.url)
  _qvr_git(branch "HEAD" rev-parse --abbrev-ref HEAD)
  _qvr_git(change "unknown" rev-parse --short=12 HEAD)
  _qvr_git(change_count "0" rev-list --count HEAD)
  _qvr_git(change_word "0" rev-parse --short=8 HEAD)
  _qvr_git(git_dir "" rev-parse --absolute-git-dir)
  if(NOT change_word MATCHES "^[0-9a-f]+$")
    set(change_word "0")
  else()
    math(EXPR change_word "0x${change_word}")
  endif()
  if(NOT change_count MATCHES "^[0-9]+$")
    set(change_count "0")
  endif()
  # A new commit or checkout moves HEAD's log; configuring again then writes
  # the new change into the stamps.
  if(git_dir AND EXISTS "${git_dir}/logs/HEAD")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_dir}/logs/HEAD")
  elseif(git_dir AND EXISTS "${git_dir}/HEAD")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${git_dir}/HEAD")
  endif()

  set(company "${QVR_STAMP_COMPANY}, ")
  _qvr_stamp_literal(QVR_STAMP_PRODUCT_TEXT
    "${company}${major}.${minor}.${micro} ${QVR_STAMP_PRODUCT}" ${_qvr_stamp_text_max})
  _qvr_stamp_literal(QVR_STAMP_PRODUCT_BLANK
    "${company}Version ${major}.${minor}p ${QVR_STAMP_PRODUCT}" ${_qvr_stamp_text_max})
  _qvr_stamp_literal(QVR_STAMP_CUSTOMER_TEXT "[Customer version stamp space]" ${_qvr_stamp_text_max})
  _qvr_stamp_literal(QVR_STAMP_CUSTOMER_BLANK "[Customer version stamp space]" ${_qvr_stamp_text_max})
  _qvr_stamp_literal(QVR_STAMP_DIRECTORY_TEXT
    "[Directory] ${account}:${CMAKE_BINARY_DIR}" ${_qvr_stamp_text_max})
  _qvr_stamp_literal(QVR_STAMP_DIRECTORY_BLANK "[Directory]" ${_qvr_stamp_text_max})
  _qvr_stamp_literal(QVR_STAMP_VCINFO_TEXT
    "[VCInfo] ${origin}#${branch}@${change} (built by ${account})" ${_qvr_stamp_text_max})
  _qvr_stamp_literal(QVR_STAMP_VCINFO_BLANK "[VCInfo]" ${_qvr_stamp_text_max})

  # Build date and time in UTC (SOURCE_DATE_EPOCH, when set, fixes them);
  # math() drops the leading zeros a C literal would read as octal.
  string(TIMESTAMP build_date "%Y%m%d" UTC)
  string(TIMESTAMP build_time "%H%M%S" UTC)
  math(EXPR build_date "${build_date}")
  math(EXPR build_time "${build_time}")

  set(QVR_BUILD_MAJOR ${major})
  set(QVR_BUILD_MINOR ${minor})
  set(QVR_BUILD_MICRO ${micro})
  set(QVR_BUILD_CHANGE_COUNT ${change_count})
  set(QVR_BUILD_CHANGE_WORD ${change_word})
  set(QVR_BUILD_DATE ${build_date})
  set(QVR_BUILD_TIME ${build_time})

  set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated/gen_version_stamps.cpp)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gen_version_stamps.cpp.in ${generated} @ONLY)
  target_sources(${target} PRIVATE ${generated})
endfunction()
