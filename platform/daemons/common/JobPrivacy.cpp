/*
 * Decides once, at construction, whether the asker may see whole jobs, then blanks the command
 * file and step environments of other users' jobs. apply edits the job in place, so a caller that
 * still needs those fields must pass a copy.
 */
#include "common/JobPrivacy.h"

#include "core/Admin.h"
#include "core/Config.h"
#include "core/Process.h"
#include "model/Job.h"
#include "model/Step.h"
#include "support/Semaphore.h"

JobPrivacy::JobPrivacy(const PeerIdentity& asker, bool trusted) : user_(asker.user), all_(trusted) {
    if (all_ || !asker.valid || asker.user.empty()) return;
    SemaphoreConfig::readLock("JobPrivacy::JobPrivacy");
    QdConfig* c = QdNetProcess::theConfig;
    all_ = c && qd_user_is_administrator(c->cluster(), asker.user.data());
    SemaphoreConfig::unlock("JobPrivacy::JobPrivacy");
}

void JobPrivacy::apply(Job& job) const {
    if (all_) return;
    Credential* owner = job.credential();
    // An empty user matches no owner, not even an empty one.
    if (owner && !user_.empty() && owner->uname == user_) return;
    job.jobCmdFile = "";
    ContextList<Step>::Link* c;
    StepList* l = job.stepList();
    for (Step* st = l->getFirstJobStep(c); st; st = l->getNextJobStep(c))
        if (StepVars* v = st->stepVars()) v->environment().clear();
}
