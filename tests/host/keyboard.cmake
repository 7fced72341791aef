# Host tests of the keyboard module.
# The driver creates its process and thread with the real task manager.
tavrina_host_test(keyboard test_keyboard.cpp
    ${KEYBOARD_SOURCES} ${KBC_SOURCES} ${TASK_MANAGER_SOURCES} ${CONSOLE_SOURCES})
