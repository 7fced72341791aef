# Host tests of the system-call services, over doubles of the routines they call.
tavrina_host_test(syscall test_syscall.cpp ${SRC}/sys/services.cpp ${SRC}/sys/syscall.cpp ${SRC}/sys/stack.cpp
    ${SRC}/boot/gdt.cpp)
tavrina_host_test(held test_held.cpp ${SRC}/sys/held.cpp ${MEMORY_SOURCES} ${STEP_SOURCES}
    ${SRC}/console/format.cpp ${SRC}/console/console.cpp)
