# Host tests of the floppy module.
# The driver runs against the model of its controller and DMA channel in
# sim/; the model raises the driver's interrupt, so it links only here.
tavrina_host_test(floppy test_floppy.cpp sim/floppy_controller.cpp sim/floppy_traffic.cpp
    ${FLOPPY_SOURCES} ${TASK_MANAGER_SOURCES} ${CONSOLE_SOURCES})
