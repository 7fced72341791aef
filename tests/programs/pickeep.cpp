// PICKEEP: loads a picture and ends without freeing it. The kernel gives
// it back when the program ends.
#include "keep.h"

int main()
{
    LoadAndKeep("PICKEEP");
    return 0;
}
