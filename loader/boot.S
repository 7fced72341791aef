/*
 * The boot sector of a Tavrina OS floppy: a FAT12 boot sector for a
 * 1.44 MB disk. The BIOS loads it at 0x7C00. It finds KERNEL in the root
 * directory, follows its cluster chain so that file byte N lies at
 * 0x20000 + N, zeroes the high region's zero-initialised range (0x3D000 up
 * to 0x45000; the fixed image's zero area is zero bytes in the file) and
 * enters the kernel at 0x2000:0x1000 in real mode with
 * DS = 0x2000 and interrupts disabled. On any problem it prints one line
 * through the BIOS and stops.
 */
#include "boot/disk_geometry.h"
#include "boot/memory_map.h"

    .code16
    .section .text
    .globl  _start
_start:
    jmp     main
    nop

/* BIOS parameter block of a standard 1.44 MB disk; the kernel's file system
   assumes this same fixed layout. */
oem:                .ascii  "TAVRINA "
bytesPerSector:     .word   DISK_SECTOR_BYTES
sectorsPerCluster:  .byte   DISK_SECTORS_PER_CLUSTER
reservedSectors:    .word   DISK_RESERVED_SECTORS
fatCount:           .byte   DISK_FAT_COUNT
rootEntries:        .word   DISK_ROOT_ENTRIES
totalSectors:       .word   DISK_TOTAL_SECTORS
mediaDescriptor:    .byte   DISK_MEDIA_DESCRIPTOR
sectorsPerFat:      .word   DISK_FAT_SECTORS
sectorsPerTrack:    .word   DISK_SECTORS_PER_TRACK
headCount:          .word   DISK_HEADS
hiddenSectors:      .long   0
totalSectorsLarge:  .long   0
driveNumber:        .byte   0
reserved1:          .byte   0
bootSignature:      .byte   0x29
volumeId:           .long   0x54415652
volumeLabel:        .ascii  "TAVRINA OS "
fileSystem:         .ascii  "FAT12   "

    .set ROOT_BUFFER, 0x7E00        /* right after this sector: the directory entries */
    .set FAT_BUFFER, ROOT_BUFFER + DISK_ROOT_SECTORS * DISK_SECTOR_BYTES /* the first FAT */
    /* the disk's last sector: 2847 data clusters, numbered from 2 */
    .set LAST_CLUSTER, DISK_TOTAL_SECTORS - 1 - (DISK_DATA_LBA - 2)
    .set SECTOR_SHIFT, 9            /* a sector is 1 << SECTOR_SHIFT bytes */
    .if (1 << SECTOR_SHIFT) - DISK_SECTOR_BYTES
    .error "SECTOR_SHIFT does not match the sector size"
    .endif
    .set END_OF_CHAIN, 0xFF8        /* and up: the last cluster of a file */
    .set KERNEL_SEGMENT, KRN_IMAGE_ADDRESS >> 4
    /* the fixed image and the high region's code and data */
    .set KERNEL_MAX_BYTES, KRN_HIGH_ZERO_ADDRESS - KRN_IMAGE_ADDRESS
    /* at least the header and one code byte */
    .set KERNEL_MIN_BYTES, KRN_CODE_ADDRESS - KRN_IMAGE_ADDRESS + 1
    .set ZERO_SEGMENT, KRN_HIGH_ZERO_ADDRESS >> 4
    .set ZERO_WORDS, (KRN_HIGH_END - KRN_HIGH_ZERO_ADDRESS) / 2

main:
    cli
    xorw    %ax, %ax
    movw    %ax, %ds
    movw    %ax, %es
    movw    %ax, %ss
    movw    $0x7C00, %sp
    cld
    ljmp    $0, $1f                 /* some BIOSes enter at 0x07C0:0000 */
1:
    movb    %dl, driveNumber
    sti

    /* The root directory, then the first FAT: each lies on one track side
       (head 1 and head 0 of cylinder 0), so each is one call. */
    movw    $DISK_ROOT_LBA, %ax
    movw    $ROOT_BUFFER, %bx
    movw    $DISK_ROOT_SECTORS, %cx
    call    readSectors
    movw    $DISK_FAT_LBA, %ax
    movw    $FAT_BUFFER, %bx
    movw    $DISK_FAT_SECTORS, %cx
    call    readSectors

    /* Find "KERNEL     ": an entry that is not deleted, not a directory and
       not a volume label; a zero first byte ends the directory. */
    movw    $ROOT_BUFFER, %di
    movw    $DISK_ROOT_ENTRIES, %dx
findKernel:
    cmpb    $0, (%di)
    je      notFound
    testb   $0x18, 11(%di)
    jnz     nextEntry
    movw    $kernelName, %si
    movw    $11, %cx
    pushw   %di
    repe cmpsb
    popw    %di
    je      foundKernel
nextEntry:
    addw    $DISK_DIR_ENTRY_BYTES, %di
    decw    %dx
    jnz     findKernel
notFound:
    movw    $msgNotFound, %si
    jmp     fail

foundKernel:
    /* A size that does not fit below 0x3D000, or that has no entry point. */
    movw    $msgBadSize, %si
    movl    28(%di), %eax
    cmpl    $KERNEL_MIN_BYTES, %eax
    jb      fail
    cmpl    $KERNEL_MAX_BYTES, %eax
    ja      fail
    addl    $DISK_SECTOR_BYTES - 1, %eax
    shrl    $SECTOR_SHIFT, %eax
    movw    %ax, %bp                /* the sectors still to load */
    movw    26(%di), %si            /* first cluster */
    movw    $KERNEL_SEGMENT, %dx    /* where the next sector goes, DX:0 */

    /* Clusters that follow each other on the disk are read as one run,
       one BIOS call: asking for one sector at a time can miss the next one
       and cost a revolution each. A run ends where the chain jumps, at the
       end of a track side, and at a 64 KB boundary, which the BIOS's DMA
       cannot cross. Only a run's first cluster needs the range check: its
       track side ends at the disk's last sector at the latest. The count
       of sectors bounds the walk, so a looping chain cannot hang the
       loader, and the file's last cluster must end the chain (below). */
loadRun:
    cmpw    $2, %si
    jb      badChain
    cmpw    $LAST_CLUSTER, %si
    ja      badChain
    movw    %dx, %es
    leaw    DISK_DATA_LBA - 2(%si), %ax
    pushw   %ax
    movw    $DISK_SECTORS_PER_TRACK, %cx
    divb    %cl
    subb    %ah, %cl                /* the sectors left on this track side */
    xorw    %di, %di                /* the run's length */
nextCluster:
    incw    %di
    addw    $DISK_SECTOR_BYTES >> 4, %dx
    /* Next cluster: the 12-bit entry at FAT + cluster * 3 / 2. */
    movw    %si, %bx
    shrw    $1, %bx
    movw    FAT_BUFFER(%bx,%si), %bx
    jnc     1f
    shrw    $4, %bx
1:
    andw    $0x0FFF, %bx
    decw    %bp
    jz      readRun
    testw   $0x0FFF, %dx
    jz      readRun
    incw    %si
    cmpw    %si, %bx
    jne     readRun
    loop    nextCluster
readRun:
    popw    %ax
    movw    %di, %cx
    movw    %bx, %si
    xorw    %bx, %bx
    call    readSectors
    testw   %bp, %bp
    jnz     loadRun
    /* A chain that goes on past the file's last cluster (one that loops
       back never ends) has loaded sectors that are not the file's. */
    cmpw    $END_OF_CHAIN, %si
    jae     loaded
badChain:
    movw    $msgBadChain, %si
    jmp     fail

loaded:
    /* The high zero-initialised range must read as zero when the kernel
       starts, as the fixed zero area does from the file. */
    cli
    movw    $ZERO_SEGMENT, %ax
    movw    %ax, %es
    xorw    %di, %di
    xorw    %ax, %ax
    movw    $ZERO_WORDS, %cx
    cld
    rep stosw
    movw    $KERNEL_SEGMENT, %ax
    movw    %ax, %ds
    ljmp    $KERNEL_SEGMENT, $KRN_CODE_ADDRESS - KRN_IMAGE_ADDRESS

/* Reads CX sectors of one track side from LBA AX to ES:BX in one call.
   An error resets the drive and tries again, up to three times: the
   first read after the motor starts often fails on real drives. The
   BIOS may change registers, so each try starts from the saved ones. */
readSectors:
    pusha
    movw    $4, %di
retry:
    pusha
    movw    $DISK_SECTORS_PER_TRACK, %dx
    divb    %dl                     /* AL = track, AH = sector - 1 */
    xchgw   %ax, %cx                /* AL = count, CX = the above */
    shrb    $1, %cl                 /* CL = cylinder, CF = head */
    rclb    $1, %dh
    xchgb   %cl, %ch
    incw    %cx                     /* CL = sector */
    movb    $2, %ah
    movb    driveNumber, %dl
biosRead:
    int     $0x13
    jnc     1f
    xorw    %ax, %ax
    movb    driveNumber, %dl
biosReset:
    int     $0x13
    stc
1:
    popa
    jnc     readDone
    decw    %di
    jnz     retry
    movw    $msgReadError, %si
    jmp     fail
readDone:
    popa
    ret

/* Prints the zero-terminated text at DS:SI and stops. */
fail:
    xorw    %ax, %ax
    movw    %ax, %ds
    cld
1:
    lodsb
    testb   %al, %al
    jz      halt
    movb    $0x0E, %ah
    movw    $0x0007, %bx
    int     $0x10
    jmp     1b
halt:
    cli
    hlt
    jmp     halt

kernelName:     .ascii  "KERNEL     "
msgNotFound:    .asciz  "Boot: KERNEL not found\r\n"
msgBadSize:     .asciz  "Boot: KERNEL too large or empty\r\n"
msgBadChain:    .asciz  "Boot: KERNEL damaged\r\n"
msgReadError:   .asciz  "Boot: disk read error\r\n"

    .org    510
    .byte   0x55, 0xAA

    .section .note.GNU-stack, "", @progbits
