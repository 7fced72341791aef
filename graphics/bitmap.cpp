#include "graphics/bitmap.h"
