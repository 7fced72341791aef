# The kernel: compiled freestanding, linked by our linker script into an ELF
# file (for symbols and the debugger) and a flat image, KERNEL. Its sources
# are listed module by module in cmake/sources.cmake.

include(${CMAKE_SOURCE_DIR}/cmake/font.cmake)


set(KERNEL_COMPILE_OPTIONS
    -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pie -fno-pic
    -fno-stack-protector -fno-asynchronous-unwind-tables -fno-threadsafe-statics
    -mgeneral-regs-only -mno-red-zone -fno-delete-null-pointer-checks
    -mpreferred-stack-boundary=2 -nostdlib -Os -g -Wall -Wextra -Werror
    # Keeps the compiler from turning our own byte loops into calls of memset
    # and memcpy (and so KrnFillMemory into a call of itself).
    -fno-tree-loop-distribute-patterns
)

add_library(kernel_objects OBJECT ${KERNEL_SOURCES} ${KERNEL_FONT_SOURCE})
# The assembly includes headers through the preprocessor, and the Makefile
# generator scans no assembly for them: a change of the service count, say,
# must rebuild the dispatcher.
set_source_files_properties(${SRC}/boot/entry.S ${SRC}/loader/boot.S PROPERTIES
    OBJECT_DEPENDS ${SRC}/boot/memory_map.h)
set_source_files_properties(${SRC}/hal/interrupt_stubs.S PROPERTIES
    OBJECT_DEPENDS "${SRC}/boot/memory_map.h;${SRC}/hal/pic8259.h")
set_source_files_properties(${SRC}/sys/dispatch.S PROPERTIES
    OBJECT_DEPENDS ${SRC}/sdk/tavrina_interface.h)
# -iquote: the project's headers (sys/syscall.h, say) never stand in for the system's.
target_compile_options(kernel_objects PRIVATE -iquote ${CMAKE_SOURCE_DIR})
target_compile_options(kernel_objects PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:${KERNEL_COMPILE_OPTIONS}>
    $<$<COMPILE_LANGUAGE:ASM>:-march=i386>)

# The linker script takes its ranges from the memory map through the
# preprocessor (-undef: "i386" stays a word of the script, not a number).
set(KERNEL_LINKER_SCRIPT_SOURCE ${CMAKE_SOURCE_DIR}/boot/kernel.ld)
set(KERNEL_LINKER_SCRIPT ${CMAKE_BINARY_DIR}/kernel.ld)
add_custom_command(
    OUTPUT ${KERNEL_LINKER_SCRIPT}
    COMMAND ${CMAKE_CXX_COMPILER} -E -P -undef -x c -iquote ${CMAKE_SOURCE_DIR}
            ${KERNEL_LINKER_SCRIPT_SOURCE} -o ${KERNEL_LINKER_SCRIPT}
    DEPENDS ${KERNEL_LINKER_SCRIPT_SOURCE} ${CMAKE_SOURCE_DIR}/boot/memory_map.h
    COMMENT "Preprocessing the linker script"
    VERBATIM)
set(KERNEL_ELF ${CMAKE_BINARY_DIR}/kernel.elf)
set(KERNEL_IMAGE ${CMAKE_BINARY_DIR}/KERNEL)
set(KERNEL_MAP ${CMAKE_BINARY_DIR}/kernel.map)

add_custom_command(
    OUTPUT ${KERNEL_ELF} ${KERNEL_IMAGE} ${KERNEL_MAP}
    COMMAND ${LD_PROGRAM} -m elf_i386 -nostdlib --no-warn-rwx-segments -T ${KERNEL_LINKER_SCRIPT}
            -Map ${KERNEL_MAP} -o ${KERNEL_ELF} $<TARGET_OBJECTS:kernel_objects>
    COMMAND ${OBJCOPY_PROGRAM} -O binary ${KERNEL_ELF} ${KERNEL_IMAGE}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/budgets ${KERNEL_ELF}
    DEPENDS kernel_objects $<TARGET_OBJECTS:kernel_objects> ${KERNEL_LINKER_SCRIPT}
            ${CMAKE_SOURCE_DIR}/tools/budgets
    COMMAND_EXPAND_LISTS
    COMMENT "Linking the kernel image"
)
add_custom_target(kernel ALL DEPENDS ${KERNEL_IMAGE} ${KERNEL_ELF})

# The boot sector: 512 bytes, linked to run at 0x7C00; boot.elf is the same
# link with its labels, for the system tests' breakpoints inside it.
add_library(loader_objects OBJECT loader/boot.S)
target_compile_options(loader_objects PRIVATE -iquote ${CMAKE_SOURCE_DIR})
set(LOADER_IMAGE ${CMAKE_BINARY_DIR}/boot.bin)
set(LOADER_ELF ${CMAKE_BINARY_DIR}/boot.elf)
add_custom_command(
    OUTPUT ${LOADER_IMAGE} ${LOADER_ELF}
    COMMAND ${LD_PROGRAM} -m elf_i386 -nostdlib -Ttext=0x7C00 -e _start --oformat=binary
            -o ${LOADER_IMAGE} $<TARGET_OBJECTS:loader_objects>
    COMMAND ${LD_PROGRAM} -m elf_i386 -nostdlib -Ttext=0x7C00 -e _start
            -o ${LOADER_ELF} $<TARGET_OBJECTS:loader_objects>
    DEPENDS loader_objects $<TARGET_OBJECTS:loader_objects>
    COMMAND_EXPAND_LISTS
    COMMENT "Linking the boot sector"
)
add_custom_target(loader ALL DEPENDS ${LOADER_IMAGE} ${LOADER_ELF})
