# Host tests of the floppy module.
tavrina_host_test(floppy test_floppy.cpp
    ${SRC}/drivers/floppy.cpp
    ${SRC}/hal/tss.cpp ${SRC}/ps/process.cpp ${SRC}/ps/scheduler.cpp ${SRC}/ps/system_process.cpp
    ${SRC}/mm/memory.cpp ${SRC}/sys/stack.cpp ${SRC}/boot/gdt.cpp ${SRC}/boot/yield.cpp ${SRC}/boot/steps.cpp
    ${SRC}/console/format.cpp ${SRC}/console/console.cpp ${SRC}/console/string_routines.cpp)
