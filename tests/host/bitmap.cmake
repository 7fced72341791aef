# Host tests of the bitmap module.
# The library runs on the real pool, seen through the linker's --wrap so that
# the test knows every buffer it asked for; the file system, the VGA driver
# and KrnPrintf are test doubles in sim/bitmap_doubles.cpp, linked only here.
# The peer suite of bitmap files lies beside the repository, in
# shared/bmpsuite; without it the suite's tests are skipped.
tavrina_host_test(bitmap test_bitmap.cpp sim/bitmap_doubles.cpp sim/bitmap_file.cpp
    ${BITMAP_SOURCES} ${MEMORY_SOURCES} ${STEP_SOURCES}
    ${SRC}/console/console.cpp ${SRC}/console/string_routines.cpp)
target_link_options(bitmap PRIVATE -Wl,--wrap=_Z17MmkAllocateMemoryj)
target_compile_definitions(bitmap PRIVATE TAVRINA_BMPSUITE="${CMAKE_SOURCE_DIR}/../shared/bmpsuite")
