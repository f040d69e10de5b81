# The HyperFlash programming agents: one per controller (RPC-IF, look-up-table
# controller) and instruction set (64-bit ARM, Thumb), each padded to its
# fixed size so that the upload counts and finish addresses stay as the
# driver states them (services/flash/hyper_program.h).
set(_agents ${CMAKE_CURRENT_LIST_DIR})
qvr_target_image(program_agents NAME rpcif_program_a64 TRIPLE aarch64-none-elf
  SOURCE ${_agents}/rpcif_program_a64.s SIZE 1612)
qvr_target_image(program_agents NAME rpcif_program_thumb TRIPLE thumbv7-none-eabi
  SOURCE ${_agents}/rpcif_program_thumb.s SIZE 1268)
qvr_target_image(program_agents NAME lutc_program_a64 TRIPLE aarch64-none-elf
  SOURCE ${_agents}/lutc_program_a64.s SIZE 1548)
qvr_target_image(program_agents NAME lutc_program_thumb TRIPLE thumbv7-none-eabi
  SOURCE ${_agents}/lutc_program_thumb.s SIZE 1266)
qvr_target_image_library(program_agents qvr_program_agents NAMESPACE program_agents HEADER services/flash/agents/program_agents.h)
target_link_libraries(qvr_flash PRIVATE qvr_program_agents)
