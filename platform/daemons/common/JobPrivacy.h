#ifndef QD_JOBPRIVACY_H
#define QD_JOBPRIVACY_H

#include "core/Identity.h"

class Job;

// What of a job only its owner and the administrators are shown: the text
// of its job command file and its steps' environments, which may hold the
// owner's secrets. Made once for the user a job query answers.
class JobPrivacy {
  public:
    // trusted: the asker sees everything (a central manager gathering for
    // its users, which applies the rule itself).
    explicit JobPrivacy(const PeerIdentity& asker, bool trusted = false);
    // Takes the private parts out of a copy of a job unless the asker may
    // see them.
    void apply(Job& job) const;

  private:
    string user_;
    bool all_;
};

#endif
