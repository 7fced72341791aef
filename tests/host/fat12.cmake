# Host tests of the fat12 module.
# The reader runs on the real pool and console; the floppy driver is a test
# double in the test file, serving sectors of a crafted image.
tavrina_host_test(fat12 test_fat12.cpp ${FAT12_SOURCES} ${MEMORY_SOURCES} ${STEP_SOURCES} ${CONSOLE_SOURCES})
