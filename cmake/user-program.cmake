# Compile and link settings of the user programs: C and C++ over musl (built
# from Debian's source in libc/), the cross toolchain's language
# support library (exceptions, type information) and its unwinder, all
# linked statically. Not the toolchain's libstdc++: it is built for glibc.

set(MUSL_PREFIX ${CMAKE_BINARY_DIR}/musl)
# musl's position-independent objects, from which the build links libc.so.
set(LIBC_SO_OBJECTS ${MUSL_PREFIX}/lib/libc_so.objects)
# The board's libc.so over the runtime (q7re), which is also the dynamic
# loader, and the loader's own name for the link of a program (q7re).
set(LIBC_SO ${CMAKE_BINARY_DIR}/libc.so.1)
set(LDSO_LINK_STUB ${CMAKE_BINARY_DIR}/link-stubs/libld-q7.so.1)
# The dynamic programs link these by path. In a fresh build directory they do
# not exist yet when CMake generates, and it would take them for libraries
# without a soname and pass them as -l names that the linker cannot find.
set(CMAKE_PLATFORM_USES_PATH_WHEN_NO_SONAME OFF)
set(USER_ARCH_FLAGS -march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard)

execute_process(COMMAND ${CMAKE_CXX_COMPILER} -E -x c++ -v /dev/null
                ERROR_VARIABLE cxx_search OUTPUT_QUIET)
string(REGEX MATCHALL "[^ \n]+/include/c\\+\\+/[^ \n]*" USER_CXX_INCLUDE_DIRS "${cxx_search}")
list(TRANSFORM USER_CXX_INCLUDE_DIRS REPLACE "(.+)" "$<$<COMPILE_LANGUAGE:CXX>:-isystem\\1>"
     OUTPUT_VARIABLE USER_CXX_INCLUDES)
# Where the toolchain's own C library headers are: every directory of its C
# search list but the compiler's own. No user object may read from there.
execute_process(COMMAND ${CMAKE_C_COMPILER} -E -x c -v /dev/null
                ERROR_VARIABLE c_search OUTPUT_QUIET)
string(REGEX REPLACE ".*search starts here:\n(.*)End of search list.*" "\\1" c_search "${c_search}")
string(REGEX MATCHALL "[^ \n]+" TOOLCHAIN_LIBC_INCLUDE_DIRS "${c_search}")
list(REMOVE_ITEM TOOLCHAIN_LIBC_INCLUDE_DIRS ${KERNEL_COMPILER_INCLUDE})
foreach(file crtbeginT.o crtbegin.o crtend.o libgcc.a libgcc_eh.a libsupc++.a)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${file}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(MAKE_C_IDENTIFIER "TOOLCHAIN_${file}" var)
  set(${var} ${path})
endforeach()

set(USER_COMPILE_FLAGS
  ${USER_ARCH_FLAGS} -nostdinc
  ${USER_CXX_INCLUDES}
  -isystem ${MUSL_PREFIX}/include "-isystem${KERNEL_COMPILER_INCLUDE}"
  -O2 -g -Wall -Wextra -Wno-unused-parameter -ffunction-sections -fdata-sections
  "-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=./"
  $<$<COMPILE_LANGUAGE:CXX>:-std=gnu++20>
  # The toolchain's C++ headers test the C library by glibc's version macro.
  "$<$<COMPILE_LANGUAGE:CXX>:-D__GLIBC_PREREQ(a,b)=0>")

# q7_user_target(target): the target's sources are user-level code, compiled
# with USER_COMPILE_FLAGS over musl's headers; every library or program that
# runs at user level takes it, and the build check (test/libc) looks at
# every object of these targets for a header of the toolchain's C library.
function(q7_user_target target)
  target_compile_options(${target} PRIVATE ${USER_COMPILE_FLAGS})
  add_dependencies(${target} musl)
  set_property(GLOBAL APPEND PROPERTY Q7_USER_TARGETS ${target})
endfunction()

# q7_user_program(name SOURCES a.cpp ... [BACKENDS lib ...]): a static user
# program. BACKENDS are the libraries that fill in the C library's back-ends
# (the runtime's, or a test's stand-in).
function(q7_user_program name)
  cmake_parse_arguments(P "" "" "SOURCES;BACKENDS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  q7_user_target(${name})
  target_link_options(${name} PRIVATE ${USER_ARCH_FLAGS} -nostdlib -static
    -Wl,--gc-sections -Wl,-u,_start ${MUSL_PREFIX}/lib/crti.o ${TOOLCHAIN_crtbeginT_o})
  target_link_libraries(${name} PRIVATE
    -Wl,--start-group libc_platform ${P_BACKENDS} ${TOOLCHAIN_libsupc___a}
    ${MUSL_PREFIX}/lib/libc.a ${TOOLCHAIN_libgcc_a} ${TOOLCHAIN_libgcc_eh_a} -Wl,--end-group
    ${TOOLCHAIN_crtend_o} ${MUSL_PREFIX}/lib/crtn.o)
endfunction()

# q7_libc_shared(name OUTPUT file [SONAME name] BACKENDS lib... [EXPORTS objlib...]): a
# libc.so that runs a program as its dynamic loader, linked as musl links
# its own, but with everything it calls inside: musl's objects, the
# system-call dispatch and the back-ends BACKENDS (position-independent
# archives, whose names stay hidden in it, as do the pieces of the language
# support library they take, such as operator delete); no unwinder, whose
# personality routines its unwind tables name (src/personality_marks.c in
# libc/). EXPORTS are object
# libraries whose functions programs call, such as sysconf.
function(q7_libc_shared name)
  cmake_parse_arguments(P "" "OUTPUT;SONAME" "BACKENDS;EXPORTS" ${ARGN})
  if(NOT P_SONAME)
    set(P_SONAME libc.so)
  endif()
  set(archives $<TARGET_FILE:libc_dispatch_pic>)
  foreach(lib ${P_BACKENDS})
    list(APPEND archives $<TARGET_FILE:${lib}>)
  endforeach()
  set(exports)
  foreach(lib ${P_EXPORTS})
    list(APPEND exports $<TARGET_OBJECTS:${lib}>)
  endforeach()
  add_custom_command(OUTPUT ${P_OUTPUT}
    COMMAND ${CMAKE_C_COMPILER} ${USER_ARCH_FLAGS} -nostdlib -shared -Wl,-e,_dlstart
      -Wl,-soname,${P_SONAME} -Wl,--sort-section,alignment -Wl,--sort-common -Wl,--gc-sections
      -Wl,--hash-style=both -Wl,--no-undefined -Wl,--exclude-libs=ALL
      -Wl,--dynamic-list=${CMAKE_BINARY_DIR}/musl-work/source/dynamic.list
      -o ${P_OUTPUT} @${LIBC_SO_OBJECTS} ${exports} $<TARGET_OBJECTS:libc_so_personality_marks>
      -Wl,--start-group ${archives} ${TOOLCHAIN_libsupc___a} ${TOOLCHAIN_libgcc_a} -Wl,--end-group
    DEPENDS musl ${LIBC_SO_OBJECTS} libc_dispatch_pic libc_so_personality_marks ${P_BACKENDS} ${P_EXPORTS}
    COMMAND_EXPAND_LISTS
    COMMENT "Linking the C library ${P_OUTPUT}")
  add_custom_target(${name} ALL DEPENDS ${P_OUTPUT})
endfunction()

# q7_user_dynamic_program(name SOURCES a.cpp ... LIBC_SO file LIBC_TARGET
# target): a program linked against that libc.so, which is its dynamic
# loader too; the C library's own start code calls main.
function(q7_user_dynamic_program name)
  cmake_parse_arguments(P "" "LIBC_SO;LIBC_TARGET" "SOURCES" ${ARGN})
  add_executable(${name} ${P_SOURCES} ${CMAKE_SOURCE_DIR}/libc/src/libsupcxx_glue.cpp)
  q7_user_target(${name})
  target_link_options(${name} PRIVATE ${USER_ARCH_FLAGS} -nostdlib -no-pie -Wl,--gc-sections
    -Wl,--dynamic-linker=${P_LIBC_SO} ${MUSL_PREFIX}/lib/crt1.o ${MUSL_PREFIX}/lib/crti.o
    ${TOOLCHAIN_crtbegin_o})
  target_link_libraries(${name} PRIVATE ${TOOLCHAIN_libsupc___a} ${TOOLCHAIN_libgcc_eh_a}
    ${P_LIBC_SO} ${TOOLCHAIN_libgcc_a} ${TOOLCHAIN_crtend_o} ${MUSL_PREFIX}/lib/crtn.o)
  add_dependencies(${name} ${P_LIBC_TARGET})
endfunction()

# q7_dynamic_program(name SOURCES a.cpp ...): a program of the system's
# dynamic loader: ET_EXEC at 0x10000 whose interpreter is
# "rom/libld-q7.so.1" and which needs exrt.so (its language run time),
# libc.so.1 and libld-q7.so.1, in this order; all three are found in
# "rom". The sources bring the program's aux records (section
# .rovorq_elf_aux). Built as <name>.elf in the build directory.
function(q7_dynamic_program name)
  cmake_parse_arguments(P "" "" "SOURCES" ${ARGN})
  set(script ${CMAKE_SOURCE_DIR}/cmake/dynamic-program.ld)
  add_executable(${name} ${P_SOURCES})
  q7_user_target(${name})
  set_target_properties(${name} PROPERTIES SUFFIX ".elf" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
                        SKIP_BUILD_RPATH TRUE LINK_DEPENDS ${script})
  target_link_options(${name} PRIVATE ${USER_ARCH_FLAGS} -nostdlib -no-pie -Wl,--gc-sections
    -Wl,--dynamic-linker=rom/libld-q7.so.1 -Wl,-T,${script} -Wl,--build-id=none -Wl,--no-as-needed
    ${MUSL_PREFIX}/lib/crt1.o ${MUSL_PREFIX}/lib/crti.o ${TOOLCHAIN_crtbegin_o})
  # The unwinder's personality routines of the compact tables: each object
  # names them, and the unwinder in exrt.so uses its own.
  target_link_libraries(${name} PRIVATE ${EXRT_SO} ${LIBC_SO} ${LDSO_LINK_STUB}
    ${TOOLCHAIN_libgcc_eh_a} ${TOOLCHAIN_libgcc_a} ${TOOLCHAIN_crtend_o} ${MUSL_PREFIX}/lib/crtn.o)
  add_dependencies(${name} exrt libc_so ldso_link_stub)
endfunction()
