# Small agents for the tests of the agent runner, assembled at build time.
include(${CMAKE_SOURCE_DIR}/cmake/agents.cmake)

set(_a ${CMAKE_CURRENT_LIST_DIR})
qvr_target_image(flash_test_agents NAME thumb_done TRIPLE thumbv7-none-eabi SOURCE ${_a}/thumb_done.s SIZE 1268)
qvr_target_image(flash_test_agents NAME thumb_stall TRIPLE thumbv7-none-eabi SOURCE ${_a}/thumb_stall.s SIZE 64)
qvr_target_image(flash_test_agents NAME thumb_fault TRIPLE thumbv7-none-eabi SOURCE ${_a}/thumb_fault.s SIZE 16)
qvr_target_image(flash_test_agents NAME thumb_beyond8 TRIPLE thumbv7-none-eabi SOURCE ${_a}/thumb_beyond.s SIZE 40
                 FLAGS -x assembler-with-cpp -DSKIP=8)
qvr_target_image(flash_test_agents NAME thumb_beyond16 TRIPLE thumbv7-none-eabi SOURCE ${_a}/thumb_beyond.s SIZE 48
                 FLAGS -x assembler-with-cpp -DSKIP=16)
qvr_target_image(flash_test_agents NAME a64_done TRIPLE aarch64-none-elf SOURCE ${_a}/a64_done.s SIZE 60)
qvr_target_image(flash_test_agents NAME a64_fault TRIPLE aarch64-none-elf SOURCE ${_a}/a64_fault.s SIZE 16)
qvr_target_image(flash_test_agents NAME ppc_done TRIPLE powerpc-none-elf SOURCE ${_a}/ppc_done.s SIZE 16)
qvr_target_image_library(flash_test_agents qvr_flash_test_agents NAMESPACE testagent HEADER flash_test_agents.h)
