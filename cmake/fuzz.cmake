# Fuzz targets for the readers of outside input (clang's libFuzzer, -m32).
# The project's compiler is g++, so each target is built by clang++ directly,
# from the kernel sources it exercises, the simulated machine layer and a
# test double over the input; each gets a short run as a CTest test.

find_program(FUZZ_CLANGXX NAMES clang++ clang++-14)
if(NOT FUZZ_CLANGXX)
    message(STATUS "Fuzz targets: clang++ not found, they are not built (tools/setup installs it)")
    return()
endif()

# The sanitizers the 32-bit runtime offers: UndefinedBehaviorSanitizer too
# where its i386 library is installed.
set(FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
file(MAKE_DIRECTORY ${FUZZ_DIR})
set(FUZZ_PROBE_SOURCE ${FUZZ_DIR}/probe.cpp)
file(WRITE ${FUZZ_PROBE_SOURCE}
    "#include <stddef.h>\n#include <stdint.h>\n"
    "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
unset(FUZZ_SANITIZERS)
foreach(candidate "fuzzer,address,undefined" "fuzzer,address")
    execute_process(
        COMMAND ${FUZZ_CLANGXX} -m32 -fsanitize=${candidate} ${FUZZ_PROBE_SOURCE} -o ${FUZZ_DIR}/probe
        RESULT_VARIABLE probeResult OUTPUT_QUIET ERROR_QUIET)
    if(probeResult EQUAL 0)
        set(FUZZ_SANITIZERS -fsanitize=${candidate})
        break()
    endif()
endforeach()
file(REMOVE ${FUZZ_PROBE_SOURCE} ${FUZZ_DIR}/probe)
if(NOT FUZZ_SANITIZERS)
    message(STATUS "Fuzz targets: ${FUZZ_CLANGXX} cannot link a 32-bit libFuzzer program, they are not built "
                   "(tools/setup installs libclang-rt-14-dev)")
    return()
endif()
message(STATUS "Fuzz targets: ${FUZZ_CLANGXX} ${FUZZ_SANITIZERS}")
if(FUZZ_SANITIZERS MATCHES "undefined")
    list(APPEND FUZZ_SANITIZERS -fno-sanitize-recover=undefined)
endif()

# A custom command does not see header dependencies: every header a target
# may include counts.
file(GLOB_RECURSE FUZZ_HEADERS CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/boot/*.h ${CMAKE_SOURCE_DIR}/console/*.h ${CMAKE_SOURCE_DIR}/drivers/*.h
    ${CMAKE_SOURCE_DIR}/fs/*.h ${CMAKE_SOURCE_DIR}/graphics/*.h ${CMAKE_SOURCE_DIR}/hal/*.h ${CMAKE_SOURCE_DIR}/mm/*.h
    ${CMAKE_SOURCE_DIR}/ps/*.h ${CMAKE_SOURCE_DIR}/shell/*.h ${CMAKE_SOURCE_DIR}/sdk/*.h ${CMAKE_SOURCE_DIR}/sys/*.h
    ${CMAKE_SOURCE_DIR}/tests/host/sim/*.h ${CMAKE_SOURCE_DIR}/tests/fuzz/*.h)

set(FUZZ_COVERAGE_IGNORED ${CMAKE_SOURCE_DIR}/tests/fuzz/coverage_ignore.txt)
set(FUZZ_FLAGS -m32 -std=c++20 -g -O1 -Wall -Wextra -iquote ${CMAKE_SOURCE_DIR}
    -fsanitize-coverage-ignorelist=${FUZZ_COVERAGE_IGNORED})

# tavrina_fuzz_target(NAME SOURCES...): builds FUZZ_DIR/NAME in the default
# build from the sources (the module lists of cmake/sources.cmake), the simulated
# machine layer and the byte and string routines on the C library
# (tests/fuzz/routines_double.cpp): the kernel's own loops, traced and
# checked byte by byte, cost the targets many times the work they guard.
function(tavrina_fuzz_target name)
    set(sources ${ARGN} ${SRC}/tests/host/sim/sim_machine.cpp ${SRC}/tests/fuzz/routines_double.cpp)
    add_custom_command(
        OUTPUT ${FUZZ_DIR}/${name}
        COMMAND ${FUZZ_CLANGXX} ${FUZZ_FLAGS} ${FUZZ_SANITIZERS} ${sources} -o ${FUZZ_DIR}/${name}
        # The double includes the kernel's routines.
        DEPENDS ${sources} ${FUZZ_HEADERS} ${CMAKE_SOURCE_DIR}/console/string_routines.cpp ${FUZZ_COVERAGE_IGNORED}
        COMMENT "Building the fuzz target ${name}"
        VERBATIM)
    add_custom_target(${name} ALL DEPENDS ${FUZZ_DIR}/${name})
endfunction()

# The FAT12 reader: disk images. Its seeds are well-formed images, written
# by a generator into the build folder; new inputs the fuzzer finds go to
# a working corpus beside them, so the seeds stay as generated.
tavrina_fuzz_target(fuzz_fat12
    ${SRC}/tests/fuzz/fuzz_fat12.cpp ${FAT12_SOURCES} ${MEMORY_SOURCES} ${STEP_SOURCES}
    ${SRC}/console/console.cpp ${SRC}/console/format.cpp)
set(FAT12_SEEDS ${FUZZ_DIR}/fat12_seeds)
set(FAT12_CORPUS ${FUZZ_DIR}/fat12_corpus)
file(MAKE_DIRECTORY ${FAT12_CORPUS})
add_custom_command(
    OUTPUT ${FAT12_SEEDS}/typical
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/fuzz/fat12_seeds.py ${FAT12_SEEDS}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/fat12_seeds.py
    COMMENT "Writing the seed images of fuzz_fat12"
    VERBATIM)
add_custom_target(fuzz_fat12_seeds ALL DEPENDS ${FAT12_SEEDS}/typical)

# The FAT12 writer: sequences of operations with a power cut, judged by
# fsck.fat and mtools; no seeds (the inputs are short operation lists).
tavrina_fuzz_target(fuzz_fat12_write
    ${SRC}/tests/fuzz/fuzz_fat12_write.cpp ${SRC}/tests/host/sim/fat_disk.cpp ${FAT12_SOURCES} ${FAT12_WRITE_SOURCES}
    ${MEMORY_SOURCES} ${STEP_SOURCES} ${SRC}/console/console.cpp ${SRC}/console/format.cpp)
set(FAT12_WRITE_CORPUS ${FUZZ_DIR}/fat12_write_corpus)
file(MAKE_DIRECTORY ${FAT12_WRITE_CORPUS})

# The bitmap library: bitmap files. Its seeds are the files of the peer
# suite beside the repository (shared/bmpsuite), read where they are when
# the suite is there; new inputs go to a working corpus.
tavrina_fuzz_target(fuzz_bitmap
    ${SRC}/tests/fuzz/fuzz_bitmap.cpp ${BITMAP_SOURCES} ${SRC}/console/console.cpp ${SRC}/console/format.cpp)
set(BITMAP_CORPUS ${FUZZ_DIR}/bitmap_corpus)
file(MAKE_DIRECTORY ${BITMAP_CORPUS})
set(BITMAP_SUITE ${CMAKE_SOURCE_DIR}/../shared/bmpsuite)
unset(BITMAP_SEEDS)
foreach(folder show refuse questionable bad)
    if(IS_DIRECTORY ${BITMAP_SUITE}/${folder})
        list(APPEND BITMAP_SEEDS ${BITMAP_SUITE}/${folder})
    endif()
endforeach()
if(NOT BITMAP_SEEDS)
    message(STATUS "Fuzz targets: no bitmap peer suite at ${BITMAP_SUITE}, fuzz_bitmap starts without seeds")
endif()

# The keyboard driver, the line editor and the console: scan codes. It needs
# no seeds: from nothing, the fuzzer soon types keys, lines and commands.
tavrina_fuzz_target(fuzz_keys
    ${SRC}/tests/fuzz/fuzz_keys.cpp ${KEYBOARD_SOURCES} ${KBC_SOURCES} ${SHELL_SOURCES} ${TASK_MANAGER_SOURCES}
    ${SRC}/console/console.cpp ${SRC}/console/format.cpp)
set(KEYS_CORPUS ${FUZZ_DIR}/keys_corpus)
file(MAKE_DIRECTORY ${KEYS_CORPUS})

# enable_testing() before add_test(), wherever this file is included from.
enable_testing()
# -timeout: one input running for seconds means a loop without end.
add_test(NAME fuzz.fat12
    COMMAND ${FUZZ_DIR}/fuzz_fat12 -max_total_time=10 -timeout=5 -print_final_stats=1
            -artifact_prefix=${FUZZ_DIR}/fat12- ${FAT12_CORPUS} ${FAT12_SEEDS})
set_tests_properties(fuzz.fat12 PROPERTIES TIMEOUT 120)
add_test(NAME fuzz.fat12_write
    COMMAND ${FUZZ_DIR}/fuzz_fat12_write -max_total_time=10 -timeout=5 -print_final_stats=1
            -artifact_prefix=${FUZZ_DIR}/fat12_write- ${FAT12_WRITE_CORPUS})
set_tests_properties(fuzz.fat12_write PROPERTIES TIMEOUT 120)
add_test(NAME fuzz.bitmap
    COMMAND ${FUZZ_DIR}/fuzz_bitmap -max_total_time=10 -timeout=5 -print_final_stats=1
            -artifact_prefix=${FUZZ_DIR}/bitmap- ${BITMAP_CORPUS} ${BITMAP_SEEDS})
set_tests_properties(fuzz.bitmap PROPERTIES TIMEOUT 120)
add_test(NAME fuzz.keys
    COMMAND ${FUZZ_DIR}/fuzz_keys -max_total_time=10 -timeout=5 -print_final_stats=1
            -artifact_prefix=${FUZZ_DIR}/keys- ${KEYS_CORPUS})
set_tests_properties(fuzz.keys PROPERTIES TIMEOUT 120)
