# The layers of the system as CMake states them.
#
# Includes are rooted at src/ ("shared/libcxxutil/ut_idle.h"), but src/shared
# holds both the runtime library's headers and the directories of the layers
# above it, so src/ itself cannot be an include directory: it would show every
# layer to every other. Instead each library gets an include tree of its own
# in the build directory, made at configure time, with a link to each of its
# public headers at the path the header has below src/. A library's include
# directories are its own tree and the trees of the libraries it names; a
# header of a layer it does not name is not found, and the build fails.

set(QVR_INCLUDE_TREES ${CMAKE_BINARY_DIR}/include)

# qvr_include_tree(<target> <PUBLIC|PRIVATE|INTERFACE> <root> <dir>...)
#
# Makes <target>'s include tree (<target>-private for PRIVATE): a link to each
# header directly in each <dir>, at the path <dir> has below <root>, and adds
# the tree to <target>'s include directories. Subdirectories of <dir> are not
# included: they belong to other libraries. The headers are globbed, so a new
# header is picked up when the build next checks the globs.
function(qvr_include_tree target scope root)
  set(tree ${QVR_INCLUDE_TREES}/${target})
  if(scope STREQUAL "PRIVATE")
    set(tree ${tree}-private)
  endif()
  file(REMOVE_RECURSE ${tree})
  foreach(dir IN LISTS ARGN)
    file(RELATIVE_PATH rel ${root} ${dir})
    file(MAKE_DIRECTORY ${tree}/${rel})
    file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
    foreach(header IN LISTS headers)
      get_filename_component(leaf ${header} NAME)
      file(CREATE_LINK ${header} ${tree}/${rel}/${leaf} SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${target} ${scope} ${tree})
endfunction()

# qvr_library(<name> SOURCES <dir> HEADERS <dir> [PRIVATE_HEADERS <dir>]
#             [EXCLUDE <file>...] [USES <library>...])
#
# One static library of the system: every .cpp and .c file directly in
# SOURCES (less EXCLUDE), its public headers from HEADERS, headers only its
# own sources see from PRIVATE_HEADERS, and the libraries whose headers and
# code it uses (USES), which its users then see as well.
function(qvr_library name)
  cmake_parse_arguments(L "" "SOURCES;HEADERS;PRIVATE_HEADERS" "EXCLUDE;USES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${L_SOURCES}/*.cpp ${L_SOURCES}/*.c)
  if(L_EXCLUDE)
    list(REMOVE_ITEM srcs ${L_EXCLUDE})
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${L_USES})
  qvr_include_tree(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${L_HEADERS})
  if(L_PRIVATE_HEADERS)
    qvr_include_tree(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${L_PRIVATE_HEADERS})
  endif()
endfunction()

# qvr_link_whole(<target> <library>...)
#
# Links every object of each <library> into <target>, referenced or not, so
# that static initialisers and section records come along. Only the module
# and the test programs are linked this way. The libraries also reach
# <target> plainly, through the USES of the others; the override makes every
# mention of them whole for this target alone. Call it after naming the
# target's other libraries, each of whose users must be named before it too:
# CMake repeats a library that comes after a user on the link line, and a
# library linked whole twice defines everything twice.
function(qvr_link_whole target)
  string(JOIN "," libs ${ARGN})
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${libs}>")
  set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARY_OVERRIDE "WHOLE_ARCHIVE,${libs}")
endfunction()
