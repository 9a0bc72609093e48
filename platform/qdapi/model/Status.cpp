/*
 * Routes usage and step status through a stream, using one field sequence for both directions, and
 * manages the message texts that a status owns. addMessage and clearMessages keep messageCount in
 * step with the list, which route relies on when it sends the count ahead of the texts.
 */
#include "model/Status.h"

#include "model/Step.h"
#include "support/QdStream.h"

int Rusage::route(QdStream& s) {
    for (long& c : counters)
        if (!s.route(c)) return 0;
    return s.route(taken);
}

Status::~Status() {
    clearMessages();
    if (detail) detail->deallocate();
}

const char* Status::stateName() const {
    return StepStateName(state, 1);
}

void Status::addMessage(const char* text) {
    messages.insert_last(new string(text));
    messageCount++;
}

void Status::clearMessages() {
    // Each text was allocated by addMessage, so it is deleted as it is unlinked.
    while (string* m = messages.delete_first())
        delete m;
    messageCount = 0;
}

int Status::route(QdStream& s) {
    if (!(s.route(state) && s.route(previousState) && s.route(exitStatus) && s.route(reason) &&
          s.route(flags) && s.route(dispatchCount)))
        return 0;
    // A local count is routed because addMessage rebuilds messageCount while decoding.
    int n = messageCount;
    if (!s.route(n) || n < 0) return 0;
    if (s.encoding()) {
        for (auto* l = messages.first(); l; l = l->next)
            if (!s.route(*l->element)) return 0;
    } else {
        clearMessages();
        // One message at a time as it arrives: a forged count costs nothing.
        for (int i = 0; i < n; i++) {
            string m;
            if (!s.route(m)) return 0;
            addMessage(m.data());
        }
    }
    return starterUsage.route(s) && stepUsage.route(s) && s.route(updated);
}
