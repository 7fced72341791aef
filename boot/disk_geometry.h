/*
 * The disk: a 1.44 MB floppy, its geometry and the fixed FAT12 layout on
 * it. Plain macros, so that the boot sector (through the preprocessor),
 * the floppy driver and the FAT12 reader all read the same numbers;
 * tools/mkimage reads the plain numbers to format the image.
 */
#pragma once

/* What the drive sees. */
#define DISK_SECTOR_BYTES 512
#define DISK_SECTORS_PER_TRACK 18
#define DISK_HEADS 2
#define DISK_CYLINDERS 80
#define DISK_TOTAL_SECTORS (DISK_CYLINDERS * DISK_HEADS * DISK_SECTORS_PER_TRACK)

/* The FAT12 layout, that of every standard 1.44 MB disk: the boot sector,
   two FATs, the root directory, then the clusters of one sector each. */
#define DISK_RESERVED_SECTORS 1
#define DISK_FAT_COUNT 2
#define DISK_FAT_SECTORS 9
#define DISK_ROOT_ENTRIES 224
#define DISK_DIR_ENTRY_BYTES 32
#define DISK_SECTORS_PER_CLUSTER 1
#define DISK_MEDIA_DESCRIPTOR 0xF0

#define DISK_FAT_LBA DISK_RESERVED_SECTORS
#define DISK_ROOT_LBA (DISK_FAT_LBA + DISK_FAT_COUNT * DISK_FAT_SECTORS)
#define DISK_ROOT_SECTORS (DISK_ROOT_ENTRIES * DISK_DIR_ENTRY_BYTES / DISK_SECTOR_BYTES)
/* The first sector of cluster 2, the first data cluster. */
#define DISK_DATA_LBA (DISK_ROOT_LBA + DISK_ROOT_SECTORS)
