# Host tests of the floppy module.
tavrina_host_test(floppy test_floppy.cpp ${FLOPPY_SOURCES} ${TASK_MANAGER_SOURCES} ${CONSOLE_SOURCES})
