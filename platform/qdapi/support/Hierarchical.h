#ifndef QD_HIERARCHICAL_H
#define QD_HIERARCHICAL_H

// Messages that daemons pass down a tree of the machines of a step, each
// machine forwarding to at most global_fanout others.
class HierarchicalCommunique {
  public:
    // HIERARCHICAL_FANOUT of the cluster configuration; 2 without it.
    static int global_fanout;
};

#endif
