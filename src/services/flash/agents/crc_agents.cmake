# The block CRC's target agents: one image per CPU family and byte order,
# assembled at build time and embedded as byte arrays (services/flash/agents/crc_agents.h,
# namespace crc_agents). Each source pads itself to the size the driver
# uploads; the build checks it.
set(_a ${CMAKE_CURRENT_LIST_DIR})
set(_cpp -x assembler-with-cpp)
qvr_target_image(crc_agents NAME crc_mips_be TRIPLE mips-none-elf SOURCE ${_a}/crc_mips.s SIZE 144 FLAGS ${_cpp} -DBIG_ENDIAN)
qvr_target_image(crc_agents NAME crc_mips_le TRIPLE mipsel-none-elf SOURCE ${_a}/crc_mips.s SIZE 144 FLAGS ${_cpp})
qvr_target_image(crc_agents NAME crc_ppc_be TRIPLE powerpc-none-elf SOURCE ${_a}/crc_ppc.s SIZE 120 FLAGS ${_cpp})
qvr_target_image(crc_agents NAME crc_ppc_le TRIPLE powerpcle-none-elf SOURCE ${_a}/crc_ppc.s SIZE 120 FLAGS ${_cpp} -DLITTLE_ENDIAN)
qvr_target_image(crc_agents NAME crc_coldfire TRIPLE m68k-none-elf SOURCE ${_a}/crc_coldfire.s SIZE 44)
qvr_target_image(crc_agents NAME crc_thumb_half_le TRIPLE thumbv7-none-eabi SOURCE ${_a}/crc_thumb_half.s SIZE 38 FLAGS ${_cpp})
qvr_target_image(crc_agents NAME crc_thumb_half_be TRIPLE thumbv7eb-none-eabi SOURCE ${_a}/crc_thumb_half.s SIZE 38 FLAGS ${_cpp} -DBIG_ENDIAN)
qvr_target_image(crc_agents NAME crc_thumb_byte TRIPLE thumbv7-none-eabi SOURCE ${_a}/crc_thumb_byte.s SIZE 22)
qvr_target_image(crc_agents NAME crc_a64 TRIPLE aarch64-none-elf SOURCE ${_a}/crc_a64.s SIZE 60)
qvr_target_image_library(crc_agents qvr_crc_agents NAMESPACE crc_agents HEADER services/flash/agents/crc_agents.h)
target_link_libraries(qvr_flash PUBLIC qvr_crc_agents)
