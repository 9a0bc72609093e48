/*
 * Prints every attribute of one class, one labelled line each, in a fixed order. Small readers
 * fetch a value by its number from the class object, helpers turn it into text, and line sends it
 * out with its catalogue message. Some helpers return static buffers, so each text has to be
 * printed before the helper is called again. Texts fetched from the object are freed here,
 * including those the caller passes in.
 */
#include <cstdlib>
#include <cstring>

#include "Qdclass.h"
#include "api/ClassConfig.h"
#include "core/Config.h"
#include "core/Process.h"
#include "model/ResourceReq.h"
#include "support/Dprintf.h"
#include "support/FormatUtil.h"
#include "support/LimitFormat.h"
#include "support/QdData.h"

namespace {

// A null value prints as an empty text, so callers can pass a missing attribute straight through.
void line(const QdclassText& m, const char* value) {
    // gencatalog: forwards the text its caller holds
    dprintfx(0x83, m.set, m.number, m.text, value ? value : "");
}

int get_int(QdDataObject* o, int spec) {
    // Preset, so that a value the call leaves alone reads as 0.
    int v = 0;
    qd_get_data(o, spec, &v);
    return v;
}

long get_long(QdDataObject* o, int spec) {
    long v = 0;
    qd_get_data(o, spec, &v);
    return v;
}

// Returns null when nothing is delivered. The callers free the text.
char* get_text(QdDataObject* o, int spec) {
    char* v = nullptr;
    qd_get_data(o, spec, &v);
    return v;
}

const char* decimal(int v) {
    // Shared by all calls: a second call overwrites the first result, so two results cannot be
    // used in one print.
    static char buf[32];
    std::snprintf(buf, sizeof buf, "%d", v);
    return buf;
}

const char* truth(int v) {
    return v ? "True" : "False";
}

// A string-list line; the list is released afterwards.
void list_line(QdDataObject* c, const QdclassText& m, int spec) {
    char** list = nullptr;
    qd_get_data(c, spec, &list);
    // The joined text is a copy, but it is printed before the list goes and before the next list
    // reuses its buffer.
    line(m, strings_to_string(list));
    free_strings(list);
}

// Reads the two values of a limit and lets the given formatter build the text. The formatter has
// to suit the kind of limit: time, bytes or plain units.
void limit_line(QdDataObject* c, const QdclassText& m, int first, int second,
                string& (*format)(string&, long, long)) {
    string t;
    format(t, get_long(c, first), get_long(c, second));
    line(m, t.data());
}

// Joins all resources of one kind on a single line. The number in first starts the iteration and
// next continues it, both asked of the class, not of the resource. Resources a with 2 and b with 1
// give "a(2) b(1) ", with a blank at the end.
void resource_line(QdDataObject* c, const QdclassText& m, int first, int next) {
    string out;
    QdDataObject* r = nullptr;
    qd_get_data(c, first, &r);
    while (r) {
        char* name = get_text(r, 3000);
        long amount = get_long(r, 3002);
        string amount_text;
        // Memory amounts are shortened to a byte format, others are printed as plain numbers. The
        // name is checked first because it may be null.
        if (name && isMemoryResource(name))
            AbbreviatedByteFormat3(amount_text, amount);
        else
            amount_text = string(amount);
        out += name ? name : "";
        out += "(";
        out += amount_text;
        out += ") ";
        std::free(name);
        // Cleared before the fetch, so the loop ends if the call delivers nothing instead of
        // handling the same resource again.
        r = nullptr;
        qd_get_data(c, next, &r);
    }
    line(m, out.data());
}

void user_lines(QdDataObject* c) {
    QdDataObject* u = nullptr;
    qd_get_data(c, 3743, &u);
    // The step clears u before asking for the next entry, and it also runs after the continue
    // below, so a nameless entry does not stop the loop.
    for (; u; u = nullptr, qd_get_data(c, 3744, &u)) {
        char* name = get_text(u, 5000);
        // An entry without a name is left out.
        if (!name) continue;
        // The padded name is a separate allocation, so both it and the name are freed after
        // printing.
        char* padded = pad_class_user_name(name, 24);
        int maxidle = get_int(u, 5001), maxqueued = get_int(u, 5002), maxjobs = get_int(u, 5003),
            tasks = get_int(u, 5004);
        dprintfx(0x83, 7, 62,
                 "%1$s: maxidle(%2$d) maxqueued(%3$d) maxjobs(%4$d) max_total_tasks(%5$d)\n",
                 padded ? padded : "", maxidle, maxqueued, maxjobs, tasks);
        std::free(name);
        std::free(padded);
    }
}

bool scale_across() {
    QdConfig* c = QdNetProcess::theConfig;
    // False when no configuration is loaded, in which case the line that depends on it is left
    // out.
    return c && qd_scale_across_flag(c->cluster());
}

} // namespace

const char* strings_to_string(char** list) {
    // The result stays valid until the next call. Each word is followed by a blank, so ann and bob
    // give "ann bob ", and a null or empty list gives an empty text.
    static string joined;
    joined.clear();
    for (char** p = list; p && *p; p++) {
        joined += *p;
        joined += " ";
    }
    return joined.data();
}

char* pad_class_user_name(const char* user, int width) {
    // Bounds the result to 127 characters, whatever width is asked for.
    char area[128];
    int n = (int)std::strlen(user);
    // Five columns go to "User ". With width 24 the name has 19: ann gets 16 blanks in front,
    // which makes 24 in all, while a name of 19 or more characters is cut to 19 and gets none.
    if (n < width - 5)
        std::snprintf(area, sizeof area, "%*sUser %s", width - 5 - n, "", user);
    else
        std::snprintf(area, sizeof area, "User %.*s", width - 5, user);
    // The copy belongs to the caller, which must free it.
    return strdup(area);
}

void DisplayClassLongRecord(QdDataObject* c, QdclassValues& v) {
    line(message(7, 12, "=============== Class %1$s ===============\n"), v.name);
    line(message(7, 5, "                    Name: %1$s\n"), v.name);
    dprintfx(0x83, 7, 6, "                Priority: %1$d\n", get_int(c, 3701));
    list_line(c, message(7, 7, "           Exclude_Users: %1$s\n"), 3702);
    list_line(c, message(7, 8, "           Include_Users: %1$s\n"), 3703);
    list_line(c, message(7, 13, "          Exclude_Groups: %1$s\n"), 3704);
    list_line(c, message(7, 14, "          Include_Groups: %1$s\n"), 3705);
    list_line(c, message(7, 82, "              Exclude_Cs: %1$s\n"), 3759);
    list_line(c, message(7, 83, "              Include_Cs: %1$s\n"), 3760);
    list_line(c, message(7, 10, "                   Admin: %1$s\n"), 3706);
    // Shown only when the cluster has the scale-across flag on.
    if (scale_across())
        line(message(7, 84, "      Allow_Scale_Across: %1$s\n"), truth(get_int(c, 3761)));
    line(message(7, 88, "                Max_node: %1$s\n"), decimal(get_int(c, 3767)));
    line(message(7, 19, "                 Maxjobs: %1$s\n"), decimal(get_int(c, 3711)));
    resource_line(c, message(7, 35, "    Resource_requirement: %1$s\n"), 3712, 3713);
    resource_line(c, message(7, 76, "       Node Resource Req: %1$s\n"), 3747, 3748);
    resource_line(c, message(7, 85, "           Max Resources: %1$s\n"), 3762, 3763);
    resource_line(c, message(7, 86, "      Max Node Resources: %1$s\n"), 3764, 3765);
    // RemoveQuotes may return its own buffer or the comment itself, so the result is not freed.
    // The comment is freed at the end.
    line(message(7, 20, "           Class_comment: %1$s\n"), RemoveQuotes(v.comment));
    char* ckpt_dir = get_text(c, 3715);
    line(message(7, 36, "          Class_ckpt_dir: %1$s\n"), ckpt_dir);
    limit_line(c, message(7, 53, "              Ckpt_limit: %1$s\n"), 3716, 3717, FormatTimeLimits);
    limit_line(c, message(7, 45, "        Wall_clock_limit: %1$s\n"), 3718, 3719, FormatTimeLimits);
    limit_line(c, message(7, 63, "Default_wall_clock_limit: %1$s\n"), 3745, 3746, FormatTimeLimits);
    // This limit and the next are read again as pairs, since v carries only the first value of
    // each.
    limit_line(c, message(7, 46, "           Job_cpu_limit: %1$s\n"), 3720, 3721, FormatTimeLimits);
    limit_line(c, message(7, 47, "               Cpu_limit: %1$s\n"), 3722, 3723, FormatTimeLimits);
    limit_line(c, message(7, 48, "              Data_limit: %1$s\n"), 3724, 3725, FormatByteLimits);
    limit_line(c, message(7, 77, "                As_limit: %1$s\n"), 3749, 3750, FormatByteLimits);
    limit_line(c, message(7, 78, "             Nproc_limit: %1$s\n"), 3751, 3752, FormatUnitLimits);
    limit_line(c, message(7, 79, "           Memlock_limit: %1$s\n"), 3753, 3754, FormatByteLimits);
    limit_line(c, message(7, 80, "             Locks_limit: %1$s\n"), 3755, 3756, FormatUnitLimits);
    limit_line(c, message(7, 81, "            Nofile_limit: %1$s\n"), 3757, 3758, FormatUnitLimits);
    limit_line(c, message(7, 49, "              Core_limit: %1$s\n"), 3726, 3727, FormatByteLimits);
    limit_line(c, message(7, 50, "              File_limit: %1$s\n"), 3728, 3729, FormatByteLimits);
    limit_line(c, message(7, 51, "             Stack_limit: %1$s\n"), 3730, 3731, FormatByteLimits);
    limit_line(c, message(7, 52, "               Rss_limit: %1$s\n"), 3732, 3733, FormatByteLimits);
    line(message(7, 29, "                    Nice: %1$s\n"), decimal(get_int(c, 3734)));
    line(message(7, 30, "              Free_slots: %1$s\n"), decimal(v.free_slots));
    line(message(7, 31, "           Maximum_slots: %1$s\n"), decimal(v.max_slots));
    line(message(7, 39, "         Max_total_tasks: %1$s\n"), decimal(get_int(c, 3739)));
    line(message(7, 61, "     Max_proto_instances: %1$s\n"), decimal(get_int(c, 3742)));
    line(message(7, 87, "     Stripe_min_networks: %1$s\n"), truth(get_int(c, 3766)));
    line(message(7, 89, "       Provision_job: %1$s\n"), truth(get_int(c, 3768)));
    char* preempt = get_text(c, 3740);
    line(message(7, 40, "           Preempt_class: %1$s\n"), preempt);
    char* start = get_text(c, 3741);
    line(message(7, 41, "             Start_class: %1$s\n"), start);
    user_lines(c);
    // The same attribute is already in v.restart. Both texts are freed below, so each read has to
    // deliver its own allocation.
    char* restart = get_text(c, 3769);
    line(message(7, 90, "         Restart: %1$s\n"), restart);
    for (char* p : {v.name, v.comment, v.restart, ckpt_dir, preempt, start, restart})
        std::free(p);
    // Keeps the caller's structure from holding freed pointers.
    v.name = v.comment = v.restart = nullptr;
}
