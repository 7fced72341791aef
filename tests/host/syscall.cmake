# Host tests of the system-call services, over doubles of the routines they call.
tavrina_host_test(syscall test_syscall.cpp ${SRC}/sys/services.cpp ${SRC}/sys/files.cpp ${SRC}/sys/syscall.cpp
    ${SRC}/sys/stack.cpp ${SRC}/boot/gdt.cpp ${SRC}/console/string_routines.cpp)
tavrina_host_test(held test_held.cpp ${SRC}/sys/held.cpp ${MEMORY_SOURCES} ${STEP_SOURCES}
    ${SRC}/console/format.cpp ${SRC}/console/console.cpp)
# The file services with the real record of what a program holds, over a
# double of the FAT12 reader.
tavrina_host_test(files test_files.cpp ${SRC}/sys/files.cpp ${SRC}/sys/held.cpp ${MEMORY_SOURCES} ${STEP_SOURCES}
    ${CONSOLE_SOURCES})
