#ifndef QD_CONSUMABLES_H
#define QD_CONSUMABLES_H

class QdCluster;

// Whether the cluster enforces what steps use of their consumable
// resources: ENFORCE_RESOURCE_USAGE names at least one resource (the value
// "deactivate" turns enforcement off).
int qd_consumables_enforced(const QdCluster* cluster);

// Whether the cluster enforces the use of the resource of that name
// (ENFORCE_RESOURCE_USAGE names it, without regard to case).
int qd_resource_enforced(const QdCluster* cluster, const char* name);

#endif
