#include "graphics/vga.h"
