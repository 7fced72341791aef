# The kernel's sources, module by module, named once: the kernel is built
# from all of them, and the host tests and the fuzz targets link the
# modules they exercise from these same lists. Paths are absolute.

set(SRC ${CMAKE_SOURCE_DIR})

# The machine layer's kernel form and the code that only the real machine
# runs (the host tests have a simulated machine in their place).
set(MACHINE_SOURCES ${SRC}/boot/entry.S ${SRC}/boot/machine.cpp ${SRC}/boot/compiler_support.cpp)
set(STARTUP_SOURCES ${SRC}/boot/startup.cpp ${SRC}/boot/startup_steps.cpp)
set(STEP_SOURCES ${SRC}/boot/steps.cpp)
set(CONSOLE_SOURCES ${SRC}/console/format.cpp ${SRC}/console/console.cpp ${SRC}/console/string_routines.cpp)
set(INTERRUPT_SOURCES
    ${SRC}/hal/faults.cpp ${SRC}/hal/interrupt_stubs.S ${SRC}/hal/interrupts.cpp ${SRC}/hal/stray_interrupts.cpp)
# The timer's counter alone, for the drivers' short waits.
set(TIMER_SOURCES ${SRC}/hal/timer.cpp)
# The handshake with the 8042, which the A20 switch and the keyboard
# driver share.
set(KBC_SOURCES ${SRC}/hal/kbc8042.cpp)
# The real-time clock, for the dates the file system writes.
set(CLOCK_SOURCES ${SRC}/hal/clock.cpp)
set(PROCESSOR_SOURCES ${SRC}/hal/processor.cpp ${TIMER_SOURCES} ${KBC_SOURCES} ${CLOCK_SOURCES})
set(MEMORY_SOURCES ${SRC}/mm/memory.cpp)
# The task manager as the drivers and the shell need it: threads, the
# scheduler and the reapers on their descriptors, with the pool.
set(TASK_MANAGER_SOURCES
    ${SRC}/hal/tss.cpp ${SRC}/ps/process.cpp ${SRC}/ps/scheduler.cpp ${SRC}/ps/system_process.cpp
    ${MEMORY_SOURCES} ${SRC}/sys/stack.cpp ${SRC}/boot/gdt.cpp ${SRC}/boot/yield.cpp ${STEP_SOURCES})
set(SYSCALL_SOURCES
    ${SRC}/sys/dispatch.S ${SRC}/sys/held.cpp ${SRC}/sys/services.cpp ${SRC}/sys/files.cpp ${SRC}/sys/syscall.cpp)
set(KEYBOARD_SOURCES ${SRC}/drivers/keyboard.cpp)
set(FLOPPY_SOURCES ${SRC}/drivers/floppy.cpp)
set(FAT12_SOURCES ${SRC}/fs/fat12.cpp)
# The writer, beside the reader: the host tests of reading alone need no
# drive that writes.
set(FAT12_WRITE_SOURCES ${SRC}/fs/fat12_write.cpp)
set(VGA_SOURCES ${SRC}/graphics/vga.cpp)
set(BITMAP_SOURCES ${SRC}/graphics/bitmap.cpp)
set(SHELL_SOURCES ${SRC}/shell/shell.cpp)
set(COMMAND_SOURCES ${SRC}/shell/commands.cpp ${SRC}/shell/loader.cpp)
set(VIEW_SOURCES ${SRC}/shell/view.cpp)

# The font table is generated from its drawing (cmake/font.cmake).
set(KERNEL_SOURCES
    ${MACHINE_SOURCES} ${STARTUP_SOURCES} ${CONSOLE_SOURCES} ${INTERRUPT_SOURCES} ${PROCESSOR_SOURCES}
    ${TASK_MANAGER_SOURCES} ${SYSCALL_SOURCES} ${KEYBOARD_SOURCES} ${FLOPPY_SOURCES} ${FAT12_SOURCES}
    ${FAT12_WRITE_SOURCES} ${VGA_SOURCES} ${BITMAP_SOURCES} ${SHELL_SOURCES} ${COMMAND_SOURCES} ${VIEW_SOURCES})
