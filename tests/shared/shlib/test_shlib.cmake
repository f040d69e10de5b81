# The small library the runtime's loader tests open: a MODULE library built
# from nothing of the system, its path handed to the test binary.
add_library(qvr_test_shlib MODULE ${CMAKE_CURRENT_LIST_DIR}/test_shlib.cpp)
set_target_properties(qvr_test_shlib PROPERTIES
  PREFIX "" OUTPUT_NAME "test_shlib" SUFFIX ".so"
  CXX_VISIBILITY_PRESET hidden
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/shlib)
add_dependencies(test_shared qvr_test_shlib)
target_compile_definitions(test_shared PRIVATE QVR_TEST_SHLIB_PATH="$<TARGET_FILE:qvr_test_shlib>")
