# The host checks: the unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the fuzzers of the parsers of outside input.
# The sanitizers do not run under qemu-arm, so these build for the 32-bit x86
# host, whose word and pointer sizes are the target's; clang, because
# libFuzzer comes with it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
# Debian's clang looks for the 32-bit kernel headers under i386-linux-gnu,
# which only i386 packages fill; the multilib GCC takes the x86-64 ones,
# which serve both word sizes, and so does this.
set(CMAKE_C_FLAGS_INIT "-m32 -idirafter /usr/include/x86_64-linux-gnu")
set(CMAKE_CXX_FLAGS_INIT "-m32 -idirafter /usr/include/x86_64-linux-gnu")
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(Q7_HOST_CHECKS ON)
# The tests map the kernel's heap window at its own addresses near the top of
# the 32-bit space, where the default layout puts the shared libraries; the
# legacy layout puts them low.
set(CMAKE_CROSSCOMPILING_EMULATOR setarch i686 --addr-compat-layout)
