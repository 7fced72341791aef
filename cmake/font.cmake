# The kernel's text font is drawn in graphics/font.txt; tools/fontgen turns
# the drawing into a C++ table at build time and stops the build on a
# malformed drawing. tavrina_font_source(OUTPUT) adds that rule in the
# calling directory, because a generated source is only built for targets
# of the directory that declares its rule (the kernel here, the host tests
# in theirs).
set(TAVRINA_FONT_DRAWING ${CMAKE_CURRENT_LIST_DIR}/../graphics/font.txt)
set(TAVRINA_FONTGEN ${CMAKE_CURRENT_LIST_DIR}/../tools/fontgen)

function(tavrina_font_source output)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${Python3_EXECUTABLE} ${TAVRINA_FONTGEN} ${TAVRINA_FONT_DRAWING} ${output}
        DEPENDS ${TAVRINA_FONTGEN} ${TAVRINA_FONT_DRAWING}
        COMMENT "Generating the text font from graphics/font.txt"
        VERBATIM
    )
endfunction()

set(KERNEL_FONT_SOURCE ${CMAKE_BINARY_DIR}/graphics/font.cpp)
tavrina_font_source(${KERNEL_FONT_SOURCE})
