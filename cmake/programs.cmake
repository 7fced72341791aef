# Programs: built with the SDK (sdk/) into flat images, NAME.EXE in
# build/programs/, each with its ELF file (symbols, for the debugger and
# the tests) and link map beside it. The sample programs go onto the default
# disk (cmake/image.cmake); the test programs of tests/programs/ only onto
# the disks the system tests build.

set(TAVRINA_SDK ${CMAKE_SOURCE_DIR}/sdk)
set(PROGRAM_DIR ${CMAKE_BINARY_DIR}/programs)
set(PROGRAM_LINKER_SCRIPT ${TAVRINA_SDK}/program.ld)
file(MAKE_DIRECTORY ${PROGRAM_DIR})

set(PROGRAM_COMPILE_OPTIONS
    -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pie -fno-pic
    -fno-stack-protector -fno-asynchronous-unwind-tables -fno-threadsafe-statics
    # No x87 or SSE: the processor's TS flag is set after every task switch,
    # so a floating-point instruction would fault.
    -mgeneral-regs-only -mpreferred-stack-boundary=2 -nostdlib -Os -g -Wall -Wextra -Werror
    # Unused helpers of the SDK are dropped at the link.
    -ffunction-sections -fdata-sections
    # Keeps the compiler from turning the SDK's memset into a call of itself.
    -fno-tree-loop-distribute-patterns
)

# tavrina_program(NAME [FILE_SIZE BYTES] SOURCES...): builds
# PROGRAM_DIR/NAME.EXE from the sources (paths from the repository root),
# the SDK's start code and its compiler support. FILE_SIZE pads the file
# with zeros to exactly that many bytes (the link fails if it is larger).
# The target is program_NAME.
function(tavrina_program name)
    cmake_parse_arguments(PARSE_ARGV 1 PROGRAM "" "FILE_SIZE" "")
    set(objects program_${name}_objects)
    add_library(${objects} OBJECT ${TAVRINA_SDK}/start.S ${TAVRINA_SDK}/runtime.cpp ${PROGRAM_UNPARSED_ARGUMENTS})
    # -iquote: a program's #include "tavrina.h" never finds a system header.
    target_compile_options(${objects} PRIVATE -iquote ${TAVRINA_SDK})
    target_compile_options(${objects} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:${PROGRAM_COMPILE_OPTIONS}>
        $<$<COMPILE_LANGUAGE:ASM>:-march=i386>)

    set(elf ${PROGRAM_DIR}/${name}.elf)
    set(image ${PROGRAM_DIR}/${name}.EXE)
    set(map ${PROGRAM_DIR}/${name}.map)
    unset(size_option)
    if(DEFINED PROGRAM_FILE_SIZE)
        set(size_option --defsym=TV_FILE_BYTES=${PROGRAM_FILE_SIZE})
    endif()
    add_custom_command(
        OUTPUT ${elf} ${image} ${map}
        COMMAND ${LD_PROGRAM} -m elf_i386 -nostdlib --gc-sections -T ${PROGRAM_LINKER_SCRIPT} ${size_option}
                -Map ${map} -o ${elf} $<TARGET_OBJECTS:${objects}>
        COMMAND ${OBJCOPY_PROGRAM} -O binary ${elf} ${image}
        DEPENDS ${objects} $<TARGET_OBJECTS:${objects}> ${PROGRAM_LINKER_SCRIPT}
        COMMAND_EXPAND_LISTS
        COMMENT "Linking the program ${name}.EXE"
    )
    add_custom_target(program_${name} ALL DEPENDS ${image} ${elf})
endfunction()

# The sample programs: each NAME is built from programs/name.cpp and goes
# onto the default disk (cmake/image.cmake takes this list).
set(SAMPLE_PROGRAM_NAMES HELLO CLOCK KEYS SLIDES SNAKE MORE HEX FIND EDIT COPY DEL REN)
unset(SAMPLE_PROGRAMS)
foreach(name ${SAMPLE_PROGRAM_NAMES})
    string(TOLOWER ${name} source)
    tavrina_program(${name} programs/${source}.cpp)
    list(APPEND SAMPLE_PROGRAMS ${PROGRAM_DIR}/${name}.EXE)
endforeach()

include(${CMAKE_SOURCE_DIR}/tests/programs/programs.cmake)
include(${CMAKE_SOURCE_DIR}/labs/probes.cmake)
