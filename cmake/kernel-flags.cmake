# Compile and link settings of everything that runs in HYP mode: freestanding C++,
# no exceptions, no run-time type information, no FP or SIMD register anywhere.
set(KERNEL_ARCH_FLAGS -march=armv7ve -marm -mfpu=vfpv4 -mfloat-abi=hard -mgeneral-regs-only)
set(KERNEL_COMPILE_FLAGS
  ${KERNEL_ARCH_FLAGS}
  -ffreestanding -fno-builtin -nostdinc
  -isystem ${CMAKE_SOURCE_DIR}/src/lib/libc_k/include
  "-isystem${KERNEL_COMPILER_INCLUDE}"
  -fno-pie -fno-pic -fno-common -fno-stack-protector -fno-strict-aliasing
  -ffunction-sections -fdata-sections
  -O2 -g -Wall -Wextra -Wno-unused-parameter
  "-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=./"
  $<$<COMPILE_LANGUAGE:CXX>:-std=gnu++20 -fno-exceptions -fno-rtti -fno-threadsafe-statics
                           -fno-use-cxa-atexit -nostdinc++ -Wno-volatile>
  $<$<COMPILE_LANGUAGE:ASM>:-D__ASSEMBLY__>)
set(KERNEL_LINK_FLAGS ${KERNEL_ARCH_FLAGS} -nostdlib -static -no-pie -Wl,--build-id=none
  -Wl,--no-warn-rwx-segments -Wl,-z,noexecstack)
