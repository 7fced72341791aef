# Host tests of the shell.

tavrina_host_test(shell_editor test_shell_editor.cpp ${SHELL_SOURCES}
    ${TASK_MANAGER_SOURCES} ${CONSOLE_SOURCES})
tavrina_host_test(shell_commands test_shell_commands.cpp ${COMMAND_SOURCES}
    ${CONSOLE_SOURCES})
tavrina_host_test(shell_view test_shell_view.cpp ${VIEW_SOURCES} ${CONSOLE_SOURCES})
