// The long and raw listings of qdqres.
#include <cstdlib>
#include <cstring>
#include <string>

#include "ResListing.h"
#include "api/QdQueryReservations.h"
#include "model/Reservation.h"
#include "support/Dprintf.h"
#include "support/FormatUtil.h"
#include "support/QdData.h"

namespace {

enum list_type { LIST_USERS = 1, LIST_GROUPS = 2, LIST_HOSTS = 4, LIST_STEPS = 8, LIST_BPS = 16 };

// Shortens a host name (kind 4) or the host of a job step host.job.step
// (kind 8) to its first label, in place.
void chop_domain(char* name, int kind) {
    if (!name) return;
    if (kind == LIST_HOSTS) {
        if (char* dot = std::strchr(name, '.')) *dot = '\0';
        return;
    }
    if (kind != LIST_STEPS) return;
    char* step = std::strrchr(name, '.');
    if (!step || step == name) return;
    *step = '\0';
    char* job = std::strrchr(name, '.');
    *step = '.';
    // Fewer than two dots: no host to shorten.
    if (!job) return;
    char* first = std::strchr(name, '.');
    if (first == job) return;
    std::string rest = job;
    std::strcpy(first, rest.c_str());
}

int count(char** list) {
    int n = 0;
    for (; list && list[n]; n++) {
    }
    return n;
}

const char* yes_no(int v) {
    return v ? "yes" : "no";
}

std::string time_text(long t) {
    char buf[64];
    return NLS_Time_r(buf, sizeof buf, t);
}

void print_list_longFormat(char** list, int kind) {
    for (char** p = list; p && *p; p++) {
        if (qdqres.s_option && (kind == LIST_HOSTS || kind == LIST_STEPS)) chop_domain(*p, kind);
        dprintfx(0x83, 52, 28, "                   %1$s\n", *p);
    }
}

void print_list_rawFormat(char** list, int kind) {
    for (char** p = list; p && *p; p++) {
        if (p != list) dprintfx(0x83, 1, 115, ",");
        if (qdqres.s_option && (kind == LIST_HOSTS || kind == LIST_STEPS)) chop_domain(*p, kind);
        dprintfx(0x83, 14, 408, "%1$s", *p);
    }
}

// One reservation's data as the listings read it; ok false when a read
// failed. A one-time reservation is its own current occurrence.
struct Entry {
    char *id = nullptr, *owner = nullptr, *group = nullptr, *modified_by = nullptr,
         *recurrence = nullptr, *partition = nullptr;
    long created = 0, start = 0, modified = 0, expiration = -1;
    int duration = 0, shared = 0, remove_on_idle = 0, state = 0, binding = 0, provision = 0,
        canceled_count = 0, series = 0, cnodes = 0, connection = 0;
    char **users = nullptr, **groups = nullptr, **nodes = nullptr, **steps = nullptr,
         **bps = nullptr;
    int *canceled = nullptr, *step_oids = nullptr, *first_oids = nullptr, *shape = nullptr;
    bool ok = true;

    explicit Entry(QdDataObject* r) {
        struct Read {
            int spec;
            void* into;
        } reads[] = {
            {QD_RES_SPEC_ID, &id},
            {QD_RES_SPEC_GROUP, &group},
            {QD_RES_SPEC_START, &start},
            {QD_RES_SPEC_DURATION, &duration},
            {QD_RES_SPEC_SHARED, &shared},
            {QD_RES_SPEC_REMOVE_ON_IDLE, &remove_on_idle},
            {QD_RES_SPEC_STATE, &state},
            {QD_RES_SPEC_MODIFIED_BY, &modified_by},
            {QD_RES_SPEC_MODIFIED, &modified},
            {QD_RES_SPEC_USERS, &users},
            {QD_RES_SPEC_GROUPS, &groups},
            {QD_RES_SPEC_NODES, &nodes},
            {QD_RES_SPEC_CREATED, &created},
            {QD_RES_SPEC_OWNER, &owner},
            {QD_RES_SPEC_STEPS, &steps},
            {QD_RES_SPEC_STEP_FIRST_OIDS, &first_oids},
            {QD_RES_SPEC_EXPIRATION, &expiration},
            {QD_RES_SPEC_RECURRENCE, &recurrence},
            {QD_RES_SPEC_SERIES, &series},
            {QD_RES_SPEC_CANCELED_COUNT, &canceled_count},
            {QD_RES_SPEC_CANCELED, &canceled},
            {QD_RES_SPEC_BINDING, &binding},
            {QD_RES_SPEC_STEP_OIDS, &step_oids},
            {QD_RES_SPEC_PROVISION, &provision},
        };
        for (const Read& d : reads)
            ok = ok && qd_get_data(r, d.spec, d.into) == 0;
        if (ok && qdqres.cs_support) {
            Read cs[] = {{QD_RES_SPEC_CS_CNODES, &cnodes},
                         {QD_RES_SPEC_CS_CONNECTION, &connection},
                         {QD_RES_SPEC_CS_SHAPE, &shape},
                         {QD_RES_SPEC_CS_BPS, &bps},
                         {QD_RES_SPEC_CS_PARTITION, &partition}};
            for (const Read& d : cs)
                ok = ok && qd_get_data(r, d.spec, d.into) == 0;
        }
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() {
        for (char* t : {id, owner, group, modified_by, recurrence, partition})
            std::free(t);
        for (char** l : {users, groups, nodes, steps, bps})
            free_strings(l);
        for (int* a : {canceled, step_oids, first_oids, shape})
            std::free(a);
    }
    const char* binding_text() const {
        if (binding & QD_RES_FIRM) return "firm";
        if (binding & QD_RES_SOFT) return "soft";
        return "firm (by default)";
    }
    long end() const { return start + 60L * duration; }
};

void print_long(const Entry& e) {
    dprintfx(0x83, 52, 11, "=============== Reservation %1$s ===============\n", e.id);
    dprintfx(0x83, 52, 12, "               ID: %1$s\n", e.id);
    dprintfx(0x83, 52, 13, "    Creation Time: %1$s\n", time_text(e.created).c_str());
    dprintfx(0x83, 52, 14, "            Owner: %1$s\n", e.owner);
    dprintfx(0x83, 52, 15, "            Group: %1$s\n", e.group);
    dprintfx(0x83, 52, 16, "       Start Time: %1$s\n", time_text(e.start).c_str());
    dprintfx(0x83, 52, 17, "         Duration: %1$ld minutes\n", (long)e.duration);
    dprintfx(0x83, 52, 18, "Expected End Time: %1$s\n", time_text(e.end()).c_str());
    dprintfx(0x83, 52, 19, "           SHARED: %1$s\n", yes_no(e.shared));
    dprintfx(0x83, 52, 20, "   REMOVE_ON_IDLE: %1$s\n", yes_no(e.remove_on_idle));
    dprintfx(0x83, 52, 54, "   Binding Method: %1$s\n", e.binding_text());
    dprintfx(0x83, 52, 21, "           Status: %1$s\n", reservation_state_string(e.state));
    dprintfx(0x83, 52, 22, "      Modified By: %1$s\n", e.modified_by);
    dprintfx(0x83, 52, 23, "Modification Time: %1$s\n", time_text(e.modified).c_str());
    dprintfx(0x83, 52, 24, "            Users: %1$ld\n", (long)count(e.users));
    print_list_longFormat(e.users, LIST_USERS);
    dprintfx(0x83, 52, 25, "           Groups: %1$ld\n", (long)count(e.groups));
    print_list_longFormat(e.groups, LIST_GROUPS);
    if (e.provision) dprintfx(0x83, 52, 55, "   Provision Flag: %1$s\n", "yes");
    dprintfx(0x83, 52, 26, "            Nodes: %1$ld\n", (long)count(e.nodes));
    print_list_longFormat(e.nodes, LIST_HOSTS);
    dprintfx(0x83, 52, 27, "        Job Steps: %1$ld\n", (long)count(e.steps));
    print_list_longFormat(e.steps, LIST_STEPS);
    if (qdqres.cs_support) {
        dprintfx(0x83, 52, 32, "       CS C-nodes: %1$ld\n", (long)e.cnodes);
        dprintfx(0x83, 52, 33, "    CS Connection: %1$s\n", enum_to_connection(e.connection));
        dprintfx(0x83, 52, 34, "         CS Shape: %1$s\n",
                 e.cnodes ? numbers_to_shape(e.shape) : "");
        dprintfx(0x83, 52, 35, "           CS BPs: %1$1d\n", count(e.bps));
        print_list_longFormat(e.bps, LIST_BPS);
        dprintfx(0x83, 52, 44, "     CS Partition: %1$s\n", e.partition ? e.partition : "");
    }
}

void separator() {
    dprintfx(0x83, 14, 634, "!");
}

void text_field(const char* t) {
    dprintfx(0x83, 14, 408, "%1$s", t ? t : "");
}

void number_field(long n) {
    dprintfx(0x83, 14, 633, "%1$ld", n);
}

void print_raw(const Entry& e) {
    text_field(e.id);
    separator();
    text_field(time_text(e.created).c_str());
    separator();
    text_field(e.owner);
    separator();
    text_field(e.group);
    separator();
    text_field(time_text(e.start).c_str());
    separator();
    number_field(e.duration);
    separator();
    text_field(time_text(e.end()).c_str());
    separator();
    text_field(yes_no(e.remove_on_idle));
    separator();
    text_field(yes_no(e.shared));
    separator();
    text_field(reservation_state_string(e.state));
    separator();
    text_field(e.modified_by);
    separator();
    text_field(time_text(e.modified).c_str());
    struct {
        char** list;
        int kind;
    } lists[] = {{e.users, LIST_USERS},
                 {e.groups, LIST_GROUPS},
                 {e.nodes, LIST_HOSTS},
                 {e.steps, LIST_STEPS}};
    for (auto& l : lists) {
        separator();
        number_field(count(l.list));
        separator();
        print_list_rawFormat(l.list, l.kind);
    }
    if (qdqres.cs_support) {
        separator();
        number_field(e.cnodes);
        separator();
        text_field(enum_to_connection(e.connection));
        separator();
        text_field(e.cnodes > 0 ? numbers_to_shape(e.shape) : "");
        separator();
        number_field(count(e.bps));
        separator();
        print_list_rawFormat(e.bps, LIST_BPS);
        separator();
        text_field(e.partition);
    }
    dprintfx(1, "\n");
}

// Whether -b or -e leaves a one-time reservation out.
bool outside_times(const Entry& e) {
    if (qdqres.b_option && e.end() <= qdqres.begin_time_int) return true;
    if (qdqres.e_option && e.start >= qdqres.end_time_int) return true;
    return false;
}

} // namespace

void DisplayLongList(QdDataObject* first) {
    qdqres.display_record_number = 0;
    QdDataObject* r = first;
    bool matched = false; // the object in hand has its requested identifier
    while (r) {
        {
            Entry e(r);
            bool shown = e.ok;
            // With -R an object that no requested identifier names is
            // passed over.
            if (qdqres.R_option && !matched) shown = shown && !take_requested(e.id).empty();
            if (shown && !outside_times(e)) {
                qdqres.display_record_number++;
                if (qdqres.query_mode == 4)
                    print_raw(e);
                else
                    print_long(e);
            }
            if (qdqres.R_option && e.ok && !take_requested(e.id).empty()) {
                matched = true;
                continue;
            }
        }
        if (qdqres.R_option && qdqres.reservationlist_with_oid.empty()) break;
        matched = false;
        r = qd_next_obj(qdqres.queryObj);
    }
}
