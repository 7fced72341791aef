#include "fs/fat12.h"
