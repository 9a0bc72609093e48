#ifndef QD_ACCOUNTING_H
#define QD_ACCOUNTING_H

class Step;

// What a step uses of a consumable resource (name compared without regard to
// case): each placed task instance uses its task's requirement, each machine
// of a node the node's requirement. A step that has not been placed uses
// nothing.
long long accountingTotalConsumableUsed(Step* step, const char* resource);

#endif
