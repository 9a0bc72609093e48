/*
 * Keeps the master's list of active schedds and hands it out in rotation. The timer queues a
 * request to the resource manager, whose answer replaces the shared list; inbound requests are
 * then answered from that list without asking again. A mutex guards the list and the rotor, since
 * both transactions reach the same object.
 */
#include "ScheddList.h"

#include "Master.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/ScheddMachines.h"
#include "support/Dprintf.h"
#include "support/Element.h"

void ActiveScheddList::setActiveSchedds(const std::vector<QdMachine*>& list) {
    std::lock_guard<std::mutex> g(m_);
    // The rotor is kept, so it may now lie past the end of a shorter list; the reader brings it
    // back to 0.
    schedds_ = list;
}

Vector<string>* ActiveScheddList::getActivePublicSchedds() {
    Vector<string>* out = new Vector<string>(0, 5);
    std::lock_guard<std::mutex> g(m_);
    int n = (int)schedds_.size();
    // With three schedds, rotor 0 and only number 1 not public, the search starts at 1 and stops
    // at 2. The answer is 2, 0, and the rotor becomes 2, so the next search starts at 0.
    int start = rotor_ + 1 >= n ? 0 : rotor_ + 1;
    int first = -1;
    for (int k = 0; k < n && first < 0; k++) {
        int i = (start + k) % n;
        if (public_of_(schedds_[(size_t)i])) first = i;
    }
    // Becomes -1 when no schedd is public, which makes the next search start at 0.
    rotor_ = first;
    if (first < 0) return out;
    for (int k = 0; k < n; k++) {
        QdMachine* m = schedds_[(size_t)((first + k) % n)];
        if (public_of_(m)) out->insert(m->getName());
    }
    return out;
}

static bool public_schedd(QdMachine* m) {
    QdConfig* c = QdNetProcess::theConfig;
    if (!c || !m) return true;
    // The first machine stanza whose name matches decides; a machine without one is public.
    for (const Stanza& s : c->cluster()->stanzas())
        if (s.type() == "machine" && m->nameCompare(string(s.name().c_str())) == 0) {
            const char* v = s.value("public_schedd");
            return !v || qd_keyword_true(v);
        }
    return true;
}

ActiveScheddList& qd_active_schedds() {
    static ActiveScheddList list(public_schedd);
    return list;
}

void GetScheddListInboundTransaction::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    Vector<string>* names = qd_active_schedds().getActivePublicSchedds();
    dprintfx(0x20000000000L, "@@@ GetScheddListTx\n");
    SimpleVector<string> texts(0, 5);
    for (const string& n : *names)
        texts.insert(n);
    Element* e = Element::allocate_array(QD_STRING, texts);
    // A failed step skips the rest of the sending, but the names and the element are still freed
    // below.
    status = s && s->encode() && Element::route_element(*s, e) ? 1 : 0;
    if (status) status = s->endofrecord(TRUE) ? 1 : 0;
    delete names;
    e->deallocate();
}

void GetActiveScheddsOutboundTransaction::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    if (!s || !s->endofrecord(TRUE)) {
        dprintfx(1, "Unable to send endofrecord to central manager for active schedd request.\n");
        status = 0;
        return;
    }
    dprintfx(0x20000, "Requesting list of active schedds from central manager.\n");
    std::vector<QdMachine*> found;
    if (!s->decode()) {
        status = 0;
        return;
    }
    for (;;) {
        Element* e = nullptr;
        // A broken answer is dropped whole: found is local, so the previous list stays in force.
        if (!Element::route_decode(*s, e) || !e) {
            if (e) e->deallocate();
            dprintfx(1, "Unable to receive active schedd name from central manager.\n");
            status = 0;
            return;
        }
        if (e->type() == 29) {
            e->deallocate();
            break;
        }
        string name;
        e->to_string(name);
        if (QdMachine* m = Machine::find_machine(name.data(), 1)) found.push_back(m);
        e->deallocate();
    }
    s->skiprecord();
    // An empty answer also leaves the previous list in place.
    if (found.empty()) return;
    dprintfx(0x20000, "Received %d active schedds from central manager.\n", (int)found.size());
    qd_active_schedds().setActiveSchedds(found);
}

void ScheddHostTimer::IntervalAction() {
    if (Master* m = Master::theMaster)
        m->queueResourceManager(new GetActiveScheddsOutboundTransaction);
    int period = interval();
    // The interval doubles up to a cap of 600000: 200000 becomes 400000, and then 600000 rather
    // than 800000. Zero or less is left alone.
    if (period > 0 && period < 600000) update_interval(period * 2 > 600000 ? 600000 : period * 2);
}
