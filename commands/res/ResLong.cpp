// The long and raw listings of qdqres.
#include "ResListing.h"

void DisplayLongList(void*) {}
