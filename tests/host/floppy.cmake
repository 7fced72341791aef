# Host tests of the floppy module.
# The driver runs against the model of its controller and DMA channel in
# sim/; the model raises the driver's interrupt, so it links only here.
tavrina_host_test(floppy test_floppy.cpp test_floppy_write.cpp sim/floppy_controller.cpp sim/floppy_traffic.cpp
    ${FLOPPY_SOURCES} ${TIMER_SOURCES} ${TASK_MANAGER_SOURCES} ${CONSOLE_SOURCES})

# The same driver on the same model, as figures for tools/bench.
add_executable(floppy_model_figures floppy_model_figures.cpp sim/floppy_controller.cpp
    ${FLOPPY_SOURCES} ${TIMER_SOURCES} ${TASK_MANAGER_SOURCES} ${CONSOLE_SOURCES})
target_compile_options(floppy_model_figures PRIVATE -Wall -Wextra -Werror)
target_link_libraries(floppy_model_figures PRIVATE sim_machine)
