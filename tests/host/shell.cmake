# Host tests of the shell.
set(TASK_MANAGER_SOURCES
    ${SRC}/hal/tss.cpp ${SRC}/ps/process.cpp ${SRC}/ps/scheduler.cpp ${SRC}/ps/system_process.cpp
    ${SRC}/mm/memory.cpp ${SRC}/sys/stack.cpp ${SRC}/boot/gdt.cpp ${SRC}/boot/yield.cpp ${SRC}/boot/steps.cpp)
set(CONSOLE_SOURCES ${SRC}/console/format.cpp ${SRC}/console/console.cpp ${SRC}/console/string_routines.cpp)

tavrina_host_test(shell_editor test_shell_editor.cpp ${SRC}/shell/shell.cpp
    ${TASK_MANAGER_SOURCES} ${CONSOLE_SOURCES})
tavrina_host_test(shell_commands test_shell_commands.cpp ${SRC}/shell/commands.cpp ${SRC}/shell/loader.cpp
    ${CONSOLE_SOURCES})
tavrina_host_test(shell_view test_shell_view.cpp ${SRC}/shell/view.cpp ${CONSOLE_SOURCES})
