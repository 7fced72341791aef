# The default floppy: the boot sector, KERNEL, the files of disk/, the
# pictures drawn by tools/make_pictures and the sample programs.
file(GLOB DISK_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/disk/*)
set(DEFAULT_IMAGE ${CMAKE_BINARY_DIR}/tavrina.img)
set(MKIMAGE ${CMAKE_SOURCE_DIR}/tools/mkimage)
set(MAKE_PICTURES ${CMAKE_SOURCE_DIR}/tools/make_pictures)
set(PICTURE_DIR ${CMAKE_BINARY_DIR}/pictures)
set(PICTURES ${PICTURE_DIR}/MANDEL.BMP ${PICTURE_DIR}/SUNSET.BMP ${PICTURE_DIR}/TILES.BMP)
# SAMPLE_PROGRAMS: the sample programs' files, listed and built by
# cmake/programs.cmake, which comes first.

add_custom_command(
    OUTPUT ${PICTURES}
    COMMAND ${Python3_EXECUTABLE} ${MAKE_PICTURES} ${PICTURE_DIR}
    DEPENDS ${MAKE_PICTURES}
    COMMENT "Drawing the pictures of the default disk"
)

add_custom_command(
    OUTPUT ${DEFAULT_IMAGE}
    COMMAND ${Python3_EXECUTABLE} ${MKIMAGE} --boot ${LOADER_IMAGE} --kernel ${KERNEL_IMAGE}
            -o ${DEFAULT_IMAGE} ${DISK_FILES} ${PICTURES} ${SAMPLE_PROGRAMS}
    DEPENDS ${LOADER_IMAGE} ${KERNEL_IMAGE} ${DISK_FILES} ${PICTURES} ${SAMPLE_PROGRAMS} ${MKIMAGE}
    COMMENT "Building the floppy image tavrina.img"
)
add_custom_target(image ALL DEPENDS ${DEFAULT_IMAGE})
# The image rule must not run the kernel and loader rules a second time.
add_dependencies(image kernel loader)
# Nor the program rules.
foreach(name ${SAMPLE_PROGRAM_NAMES})
    add_dependencies(image program_${name})
endforeach()

# The book (tools/book): not part of the default build, since its pictures
# of real data boot the image in QEMU. cmake --build build --target book.
add_custom_target(book
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/book --build ${CMAKE_BINARY_DIR}
    DEPENDS ${DEFAULT_IMAGE}
    COMMENT "Building the book into book/"
    VERBATIM)
add_dependencies(book image)
