#ifndef QD_ADAPTERREQ_H
#define QD_ADAPTERREQ_H

#include "support/LabelledContext.h"
#include "support/String.h"

// A network a step asks for: the adapter (or adapter class) and the protocol
// that uses it.
class AdapterReq : public LabelledContext {
  public:
    enum Sharing { SHARED = 0, STEP_SHARED = 1, NOT_SHARED = 2 };
    enum Subsystem { IP = 0, US = 1 };
    enum CommLevel { LOW = 0, AVERAGE = 1, HIGH = 2 };

    string name; // adapter
    string comm; // protocol
    int sharing = SHARED;
    int subsystem = IP;
    int comm_level = AVERAGE;
    int instances = 1;

    static const char* sharingName(int v);
    static const char* subsystemName(int v);
    static const char* commLevelName(int v);

    // "(name,comm,sharing,subsystem,level,instances=n)"; out is replaced.
    string& format(string& out) const;
    int route(QdStream& s) override;
};

#endif
