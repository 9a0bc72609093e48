/*
 * Builds control requests from command words and exchanges them with the daemons. setCtlParms
 * turns the words into an operation and arguments, ControlOut sends them through routeFields and
 * reads an answer, and ScheddStateOut reads a state without sending parameters. Both transactions
 * keep their initial answer or state unless the whole exchange succeeds, so status tells whether
 * the value was received.
 */
#include "api/CtlParms.h"

#include <strings.h>
#include <unistd.h>

#include "core/Identity.h"
#include "core/NetStream.h"
#include "core/TransactionCodes.h"

int CtlParms::routeFields(QdStream& s) {
    // This order is the stream format, so both ends must agree on it. Routing stops at the first
    // field that fails.
    return s.route(user) && s.route(uid) && s.route(operation) && args.route(s);
}

namespace {

struct Keyword {
    const char* word;
    int operation;
};

// The keywords that take no word after them (a further word is not looked
// at), and the operation of each.
const Keyword PLAIN[] = {
    {"stop", CTL_STOP},         {"recycle", CTL_RECYCLE}, {"reconfig", CTL_RECONFIG},
    {"flush", CTL_FLUSH},       {"suspend", CTL_SUSPEND}, {"version", CTL_VERSION},
    {"ckconfig", CTL_CKCONFIG}, {"rmshm", CTL_RMSHM},
};

bool is(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

} // namespace

int CtlParms::setCtlParms(int argc, char** argv, int optind) {
    if (!argv || optind < 0 || optind >= argc || !argv[optind]) return -2;
    // The caller's identity is set and old words are dropped before parsing. On an error return
    // operation keeps its former value, so the object must not be sent.
    uid = (int)getuid();
    user = qd_user_name(getuid());
    args.clear();
    const char* key = argv[optind];
    char** rest = argv + optind + 1;
    int nrest = argc - optind - 1;
    // Copies the words after the keyword, beginning at index from, into args.
    auto take = [&](int from) {
        for (int i = from; i < nrest; i++)
            args.insert(string(rest[i]));
    };
    for (const Keyword& k : PLAIN)
        if (is(key, k.word)) {
            operation = k.operation;
            return 0;
        }
    if (is(key, "start")) {
        // Only "drained" changes the meaning; another word after start is ignored.
        if (nrest > 0 && is(rest[0], "drained")) {
            operation = CTL_START_DRAINED;
            return 0;
        }
        operation = CTL_START;
        return 0;
    }
    if (is(key, "dumplogs")) {
        if (nrest > 0) return -4;
        operation = CTL_DUMPLOGS;
        return 0;
    }
    bool drain = is(key, "drain");
    if (drain || is(key, "resume")) {
        if (nrest == 0) {
            operation = drain ? CTL_DRAIN : CTL_RESUME;
        } else if (is(rest[0], "schedd")) {
            operation = drain ? CTL_DRAIN_SCHEDD : CTL_RESUME_SCHEDD;
        } else if (is(rest[0], "startd")) {
            // The number of words decides: "drain startd" drains the startd, while "drain startd
            // c1 c2" has nrest 3, becomes CTL_DRAIN_CLASS and takes c1 and c2.
            if (nrest == 1) {
                operation = drain ? CTL_DRAIN_STARTD : CTL_RESUME_STARTD;
            } else {
                operation = drain ? CTL_DRAIN_CLASS : CTL_RESUME_CLASS;
                take(1);
            }
        } else {
            return -2;
        }
        return 0;
    }
    if (is(key, "purge")) {
        if (nrest == 0) return -1;
        operation = CTL_PURGE;
        take(0);
        return 0;
    }
    if (is(key, "capture")) {
        if (nrest == 0) return -3;
        operation = CTL_CAPTURE;
        take(0);
        return 0;
    }
    return -2;
}

static const char* const HELD = "ControlOut";

ControlOut::ControlOut(CtlParms* parms)
    : OutboundTransAction(QD_CONTROL_TX, QD_STREAM_SOCKET), parms_(parms) {
    // Held from construction to destruction, so the parameters stay referenced while the
    // transaction may still route them. The release uses the same HELD name.
    if (parms_) parms_->get_ref(HELD);
}

ControlOut::~ControlOut() {
    if (parms_) parms_->rel_ref(HELD);
}

void ControlOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    int answer = 1;
    // The order is the protocol: parameters, end of record to finish the request, then decode to
    // turn the stream round for the answer. A step that fails skips the rest and leaves status 0.
    status =
        s && parms_ && parms_->route(*s) && s->endofrecord(TRUE) && s->decode() && s->route(answer)
            ? 1
            : 0;
    if (status) answer_ = answer;
}

ScheddStateOut::ScheddStateOut() : OutboundTransAction(QD_SCHEDD_STATE_TX, QD_STREAM_SOCKET) {}

void ScheddStateOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    int st = 0;
    // The request has no fields of its own, so the record is ended at once before the state is
    // read.
    status = s && s->endofrecord(TRUE) && s->decode() && s->route(st) ? 1 : 0;
    if (status) state_ = st;
}
