#ifndef QD_CLASSQUERIES_H
#define QD_CLASSQUERIES_H

#include "api/ClassQueryTx.h"

// The negotiator's answer to a class query: the selected classes of the
// configuration (ClassConfig.h), in the order of their stanzas, with their
// slots from the class slots of the startd machines, their startd_slots
// and the steps that run now, as the schedds report them.
int negotiator_answer_classes(const ClassQueryRequest& request, const PeerIdentity& sender,
                              QdClassList& classes, string& text);

#endif
