# The stand-in service libraries of the loader's tests: one source, one
# MODULE library per variant, all in stub_services/ of the build, that
# directory handed to the test binary.
set(_stub_variants
  stub_no_initialize   STUB_OMIT_INITIALIZE
  stub_no_shutdown     STUB_OMIT_SHUTDOWN
  stub_no_negotiate    STUB_OMIT_NEGOTIATE
  stub_no_drive_idle   STUB_OMIT_DRIVE_IDLE
  stub_init_fails      STUB_INIT_FAILS
  stub_no_words        STUB_NO_WORDS
  stub_negotiate_zero  STUB_NEGOTIATE_ZERO)
set(QVR_STUB_SERVICE_DIR ${CMAKE_CURRENT_BINARY_DIR}/stub_services)
while(_stub_variants)
  list(POP_FRONT _stub_variants _stub_name _stub_definition)
  add_library(qvr_${_stub_name} MODULE ${CMAKE_CURRENT_LIST_DIR}/stub_service.cpp)
  target_compile_definitions(qvr_${_stub_name} PRIVATE ${_stub_definition})
  set_target_properties(qvr_${_stub_name} PROPERTIES
    PREFIX "" OUTPUT_NAME "${_stub_name}" SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${QVR_STUB_SERVICE_DIR})
  add_dependencies(test_srproxy qvr_${_stub_name})
endwhile()
target_compile_definitions(test_srproxy PRIVATE QVR_STUB_SERVICE_DIR="${QVR_STUB_SERVICE_DIR}")
