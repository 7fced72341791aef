# The default floppy: the boot sector, KERNEL and the files of disk/.
file(GLOB DISK_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/disk/*)
set(DEFAULT_IMAGE ${CMAKE_BINARY_DIR}/tavrina.img)
set(MKIMAGE ${CMAKE_SOURCE_DIR}/tools/mkimage)

add_custom_command(
    OUTPUT ${DEFAULT_IMAGE}
    COMMAND ${Python3_EXECUTABLE} ${MKIMAGE} --boot ${LOADER_IMAGE} --kernel ${KERNEL_IMAGE}
            -o ${DEFAULT_IMAGE} ${DISK_FILES}
    DEPENDS ${LOADER_IMAGE} ${KERNEL_IMAGE} ${DISK_FILES} ${MKIMAGE}
    COMMENT "Building the floppy image tavrina.img"
)
add_custom_target(image ALL DEPENDS ${DEFAULT_IMAGE})
# The image rule must not run the kernel and loader rules a second time.
add_dependencies(image kernel loader)
