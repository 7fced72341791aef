# Host tests of the keyboard module.
# The driver creates its process and thread with the real task manager.
tavrina_host_test(keyboard test_keyboard.cpp
    ${SRC}/drivers/keyboard.cpp
    ${SRC}/hal/tss.cpp ${SRC}/ps/process.cpp ${SRC}/ps/scheduler.cpp ${SRC}/ps/system_process.cpp
    ${SRC}/mm/memory.cpp ${SRC}/sys/stack.cpp ${SRC}/boot/gdt.cpp ${SRC}/boot/yield.cpp ${SRC}/boot/steps.cpp
    ${SRC}/console/format.cpp ${SRC}/console/console.cpp ${SRC}/console/string_routines.cpp)
