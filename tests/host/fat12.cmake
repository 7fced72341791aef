# Host tests of the fat12 module.
# The reader runs on the real pool and console; the floppy driver is a test
# double in the test file, serving sectors of a crafted image.
tavrina_host_test(fat12 test_fat12.cpp ${FAT12_SOURCES} ${MEMORY_SOURCES} ${STEP_SOURCES} ${CONSOLE_SOURCES})
# The writer with the reader, over a drive double that writes an image and
# can lose its power; mkfs.fat, mtools and fsck.fat make and judge the disks.
tavrina_host_test(fat12_write test_fat12_write.cpp sim/fat_disk.cpp ${FAT12_SOURCES} ${FAT12_WRITE_SOURCES}
    ${MEMORY_SOURCES} ${STEP_SOURCES} ${CONSOLE_SOURCES})
