# Host tests of the vga module.
# The driver runs against the model of the adapter's registers and DAC in
# sim/. The font table is generated from the drawing for this directory, as
# for the kernel; the tests also run the generator itself on broken
# drawings, so they get its path, the drawing's and Python's.
set(VGA_TEST_FONT_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/vga_font.cpp)
tavrina_font_source(${VGA_TEST_FONT_SOURCE})
tavrina_host_test(vga test_vga.cpp sim/vga_adapter.cpp sim/vga_traffic.cpp
    ${VGA_SOURCES} ${VGA_TEST_FONT_SOURCE}
    ${SRC}/console/string_routines.cpp)
target_compile_definitions(vga PRIVATE
    TAVRINA_PYTHON="${Python3_EXECUTABLE}"
    TAVRINA_FONTGEN="${SRC}/tools/fontgen"
    TAVRINA_FONT_DRAWING="${SRC}/graphics/font.txt")
