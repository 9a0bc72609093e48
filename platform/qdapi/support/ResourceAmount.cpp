/*
 * Sets up the one list of spaces on first use, with space 0 mapped to slot 0.
 */
#include "support/ResourceAmount.h"

VirtualSpaces::VirtualSpaces() {
    map[0] = 0;
}

VirtualSpaces* virtual_spaces() {
    static VirtualSpaces spaces;
    return &spaces;
}
