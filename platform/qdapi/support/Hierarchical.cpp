/*
 * Holds the process-wide fanout of the message tree, initially 2.
 */
#include "support/Hierarchical.h"

int HierarchicalCommunique::global_fanout = 2;
