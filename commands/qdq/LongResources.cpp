// -l, the middle of the listing: resources and step type (with the Core
// Span block), hosts, the 28 limits, accounting, the usage detail of a
// schedd and the networks.
#include <cstdio>
#include <string>

#include "Diagnosis.h"
#include "Listings.h"
#include "LongListing.h"
#include "Qdq.h"
#include "acct/Accounting.h"
#include "model/CoreSpan.h"
#include "model/Job.h"
#include "model/Step.h"
#include "support/Atoi.h"
#include "support/Dprintf.h"
#include "support/FormatUtil.h"

namespace {

// Turns a null pointer into an empty string. The record fields printed below may be null, and a %s
// conversion must not be handed a null pointer.
const char* text(const char* s) {
    return s ? s : "";
}

// Gives the text for a set and number as a ready format string, with def as the default. The limit
// lines need this because limit() takes a format, while the other lines hand set and number to
// dprintfx directly.
const char* message(int set, int number, const char* def) {
    return qdq_catalog_text(set, number, def);
}

// Each requirement as " name(amount)", repeated ones too, without the
// blanks at either end.
std::string requirement_text(const ResourceReqList* list) {
    // No list and an empty list both give an empty value, so the caller still prints its label.
    if (!list) return "";
    string t;
    // Two requirements a(1) and b(2) first build " a(1) b(2)"; the strip below then removes the
    // leading blank.
    for (const QdResourceReq& r : list->reqs)
        t += string(" ") + qdq_resource_item(r);
    t.strip();
    // The return type copies the characters into a std::string before t is destroyed.
    return t.data();
}

// Picks the task whose requirements stand for the whole step: a non-master task for a parallel
// step, the master task otherwise. The result points into the step's own data, so it must not be
// freed, and it is null when the step has no such task, which requirement_text() accepts.
const ResourceReqList* shown_task_requirements(Step* st) {
    Task* t = st->mode == Step::PARALLEL ? st->getAnyNonMasterTask() : st->masterTask();
    return t ? &t->resourceReqs : nullptr;
}

// Only the first node is looked at, so the requirements of further nodes do not appear in the
// listing. A step without nodes gives null. The link c is the list's cursor and has to start as
// null.
const ResourceReqList* first_node_requirements(Step* st) {
    ContextList<Node>::Link* c = nullptr;
    Node* n = st->nodes.first(c);
    return n ? &n->resourceReqs : nullptr;
}

// Zero and negative numbers become an empty text, so the line shows its label with nothing after
// it: 128 gives "128", 0 gives "".
std::string positive(int v) {
    return v > 0 ? std::to_string(v) : "";
}

// The first dimension alone decides whether there is a shape: {2,1,4} gives "2x1x4", while {0,1,4}
// gives an empty text.
std::string shape(const CoreSpanShape& s) {
    if (s.shape[0] <= 0) return "";
    // Three ints of at most 11 characters, two separators and the end mark need 36 bytes, so 64
    // leaves room.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%dx%dx%d", s.shape[0], s.shape[1], s.shape[2]);
    return buf;
}

// The caller supplies the text for a value outside the three known ones, because the two callers
// differ: a requested wiring then reads "Unknown", an allocated one stays blank.
const char* wiring(int w, const char* other) {
    switch (w) {
    case CS_MESH:
        return "MESH";
    case CS_TORUS:
        return "TORUS";
    case CS_PREFER_TORUS:
        return "PREFER TORUS";
    default:
        return other;
    }
}

// Separates the names with a comma and no blank: two names A and B give "A,B", one name gives no
// comma, and an empty vector gives an empty text.
std::string joined(const Vector<string>& names) {
    std::string t;
    for (int i = 0; i < names.size(); i++) {
        if (i) t += ",";
        t += names[i].data();
    }
    return t;
}

// Prints what the step asked for beside what it was given. The requested values come from the
// step's StepVars, which may be absent, and the allocated ones from the coreSpan state held in the
// step itself. Each line is printed in every case, with an empty or default value where nothing is
// known, so the block keeps a fixed set of lines.
void core_span_block(Step* st) {
    // Stands in for the request when the step has no StepVars. It is static so that the reference
    // asked can bind to an object that stays alive through the block.
    static const CoreSpanShape none;
    StepVars* v = st->stepVars();
    const CoreSpanShape& asked = v ? v->csRequested : none;
    const CoreSpanState& cs = st->coreSpan;
    // The std::string made by positive() lives until the end of the full expression, so its
    // c_str() is still valid while dprintfx runs. The same holds for the shape() and joined()
    // calls below.
    dprintfx(0x83, 14, 697, "     Size Requested: %1$s\n", positive(asked.size).c_str());
    dprintfx(0x83, 14, 698, "     Size Allocated: %1$s\n", positive(cs.allocated.size).c_str());
    dprintfx(0x83, 14, 699, "    Shape Requested: %1$s\n", shape(asked).c_str());
    dprintfx(0x83, 14, 700, "    Shape Allocated: %1$s\n", shape(cs.allocated).c_str());
    dprintfx(0x83, 14, 701, "   Wiring Requested: %1$s\n", wiring(asked.wiring, "Unknown"));
    dprintfx(0x83, 14, 702, "   Wiring Allocated: %1$s\n", wiring(cs.allocated.wiring, ""));
    // The && binds tighter than the conditional, so a step without StepVars prints "False" and v
    // is not dereferenced.
    dprintfx(0x83, 14, 704, "             Rotate: %1$s\n",
             v && (v->flags & StepVars::CS_ROTATE) ? "True" : "False");
    dprintfx(0x83, 14, 709, "   Core Span Status: %1$s\n",
             enum_to_string((cs_job_state_t)cs.jobState));
    dprintfx(0x83, 14, 705, "   Core Span Job Id: %1$s\n", positive(cs.jobId).c_str());
    dprintfx(0x83, 14, 708, "Partition Requested: %1$s\n", asked.partition.data());
    dprintfx(0x83, 14, 706, "Partition Allocated: %1$s\n", cs.allocated.partition.data());
    // Without StepVars the type is taken as 0 and its enum text is printed, not a blank.
    dprintfx(0x83, 14, 816, "  CS Partition Type: %1$s\n",
             enum_to_string((cs_partition_type_t)(v ? v->csPartitionType : 0)));
    // The state is shown only when there is at least one partition. With a count of 0 the value
    // stays blank, whatever partitionState holds.
    dprintfx(0x83, 14, 795, " CS Partition State: %1$s\n",
             cs.partitionCount == 0 ? "" : enum_to_string((cs_partition_state_t)cs.partitionState));
    dprintfx(0x83, 14, 799, "Base Partition List: %1$s\n", joined(cs.basePartitions).c_str());
    dprintfx(0x83, 14, 798, "     IONodes Per BP: %1$s\n", joined(cs.ioNodes).c_str());
    dprintfx(0x83, 14, 751, "    CS Requirements: %1$s\n", v ? v->csRequirements.data() : "");
    dprintfx(0x83, 14, 707, "         Error Text: %1$s\n", cs.errorText.data());
}

// The order of the tests matters: with both bits set the answer is "slice_not_shared", because
// that bit is tested first. With neither set the node counts as shared.
const char* node_usage(unsigned flags) {
    if (flags & QDQ_SLICE_NOT_SHARED) return "slice_not_shared";
    if (flags & QDQ_NOT_SHARED) return "not_shared";
    return "shared";
}

// A limit line: the formatter's text, or empty without a limits record.
void limit(const char* format, string& (*text_of)(string&, long), const int64_t* value) {
    string t;
    // The formatter is skipped for a null pointer, which leaves t empty. A limit that is present
    // but 0 still goes through the formatter, so the two cases stay apart.
    if (value) text_of(t, (long)*value);
    dprintfx(3, format, t.data());
}

// Puts the amount that accounting reports for the resource through the abbreviating byte
// formatter. It suits the memory resources; the Step Cpus line prints its number without this
// helper.
std::string consumed(Step* st, const char* resource) {
    string t;
    AbbreviatedByteFormat3(t, (long)accountingTotalConsumableUsed(st, resource));
    return t.data();
}

} // namespace

// Draws on two sources: resource requirements are read from the model step behind s->step, and
// requirements, preferences and type from the record s. The lines after Node Resources depend on
// the step type, so a parallel step goes straight from there to Step Type.
void qdq_long_resources(QDQ_STEP* s) {
    Step* st = s->step;
    dprintfx(0x83, 14, 362, "          Resources: %1$s\n",
             requirement_text(shown_task_requirements(st)).c_str());
    dprintfx(0x83, 14, 777, "     Node Resources: %1$s\n",
             requirement_text(first_node_requirements(st)).c_str());
    // Requirements and Preferences are printed here for serial and Core Span steps only, and they
    // describe the first node.
    bool serial_like = s->step_type == Step::SERIAL || s->step_type == Step::CORESPAN;
    if (serial_like) {
        // Both the count and the array are checked before element 0 is read. The element itself
        // may be null too, since Create_QDQ_NODE returns null for a null node, hence the tests on
        // n below.
        const _qdq_node* n = s->node_count > 0 && s->nodes ? s->nodes[0] : nullptr;
        dprintfx(0x83, 14, 41, "       Requirements: %1$s\n", n ? text(n->requirements) : "");
        dprintfx(0x83, 14, 42, "        Preferences: %1$s\n", n ? text(n->preferences) : "");
    }
    std::string type = qdq_step_type_name(s->step_type, s->mpich, 1);
    // The suffix is added after the type name has been obtained, so a type name T prints as "T
    // (Interactive)".
    if (s->flags & QDQ_INTERACTIVE) type += " (Interactive)";
    dprintfx(0x83, 14, 43, "          Step Type: %1$s\n", type.c_str());
    if (s->step_type == Step::CORESPAN) core_span_block(st);
    // A serial step gets both processor labels with empty values. A Core Span step shares the
    // Requirements lines above but not these two.
    if (s->step_type == Step::SERIAL) {
        dprintfx(0x83, 14, 44, "     Min Processors: %1$s\n", "");
        dprintfx(0x83, 14, 45, "     Max Processors: %1$s\n", "");
    }
}

// Prints where the step runs and where it came from. Texts that belong to the whole job, such as
// the submitting host, are read from the job record j; those that can differ between steps come
// from s.
void qdq_long_hosts(QDQ_STEP* s, int cross_cluster) {
    QDQ_JOB* j = s->qdq_job;
    // The host line is left out for a serial step only when cross_cluster and query_main are both
    // set; with just one of them it is still printed. Steps of other types never get it here.
    if (s->step_type == Step::SERIAL && !(cross_cluster && query_main)) {
        const _qdq_mach* m = s->machine_count > 0 && s->machines ? s->machines[0] : nullptr;
        dprintfx(0x83, 14, 46, "     Allocated Host: %1$s\n", m ? text(m->name) : "");
    }
    dprintfx(0x83, 14, 342, "         Node Usage: %1$s\n", node_usage(s->flags));
    dprintfx(0x83, 14, 47, "    Submitting Host: %1$s\n", text(j->submit_host));
    dprintfx(0x83, 14, 656, "        Schedd Host: %1$s\n", text(j->schedd_host));
    // The key starts as an empty text and is filled only under schedd_query, so the label appears
    // in both cases. The number is padded with zeros to six digits: 42 prints as "000042", and
    // longer numbers are not cut.
    char key[32] = "";
    if (schedd_query) std::snprintf(key, sizeof key, "%06d", j->queue_key);
    dprintfx(0x83, 14, 670, "      Job Queue Key: %1$s\n", key);
    dprintfx(0x83, 14, 48, "        Notify User: %1$s\n", text(s->notify_user));
    dprintfx(0x83, 14, 49, "              Shell: %1$s\n", text(s->shell));
    dprintfx(0x83, 14, 50, "      Quendar Group: %1$s\n", text(s->group));
    dprintfx(0x83, 14, 51, "              Class: %1$s\n", text(s->job_class));
}

// Accepts null for l and then prints the same lines with empty values. For each limit the
// formatter must match the unit of the field: time, bytes or a plain count.
void qdq_long_limits(const _qdq_limits* l) {
    // The checkpoint limits are copied into int64_t locals because limit() takes a pointer to
    // int64_t. The locals live until the function returns, so their addresses are valid in the two
    // calls below.
    int64_t ckpt_hard = l ? l->ckpt_hard : 0, ckpt_soft = l ? l->ckpt_soft : 0;
    // Gives the address of a field within the record, or null when there is no record. It accepts
    // only members declared as int64_t. Taking l->*field without the test would dereference a null
    // pointer.
    auto at = [l](const int64_t _qdq_limits::*field) { return l ? &(l->*field) : nullptr; };
    // The local holds 0 when there is no record, so l is tested again here; passing the address
    // regardless would print a limit of 0 in place of a blank.
    limit(message(14, 429, "    Ckpt Hard Limit: %1$s\n"), FormatTimeLimit,
          l ? &ckpt_hard : nullptr);
    limit(message(14, 431, "    Ckpt Soft Limit: %1$s\n"), FormatTimeLimit,
          l ? &ckpt_soft : nullptr);
    limit(message(14, 53, "     Cpu Hard Limit: %1$s\n"), FormatTimeLimit,
          at(&_qdq_limits::cpu_hard));
    limit(message(14, 55, "     Cpu Soft Limit: %1$s\n"), FormatTimeLimit,
          at(&_qdq_limits::cpu_soft));
    limit(message(14, 57, "    Data Hard Limit: %1$s\n"), FormatByteLimit,
          at(&_qdq_limits::data_hard));
    limit(message(14, 59, "    Data Soft Limit: %1$s\n"), FormatByteLimit,
          at(&_qdq_limits::data_soft));
    limit(message(14, 779, "      As Hard Limit: %1$s\n"), FormatByteLimit,
          at(&_qdq_limits::as_hard));
    limit(message(14, 780, "      As Soft Limit: %1$s\n"), FormatByteLimit,
          at(&_qdq_limits::as_soft));
    // Process, lock and open file limits are counts, so they use the unit formatter and not the
    // byte one used for the memory and file sizes around them.
    limit(message(14, 781, "   Nproc Hard Limit: %1$s\n"), FormatUnitLimit,
          at(&_qdq_limits::nproc_hard));
    limit(message(14, 782, "   Nproc Soft Limit: %1$s\n"), FormatUnitLimit,
          at(&_qdq_limits::nproc_soft));
    limit(message(14, 783, " Memlock Hard Limit: %1$s\n"), FormatByteLimit,
          at(&_qdq_limits::memlock_hard));
    limit(message(14, 784, " Memlock Soft Limit: %1$s\n"), FormatByteLimit,
          at(&_qdq_limits::memlock_soft));
    limit(message(14, 785, "   Locks Hard Limit: %1$s\n"), FormatUnitLimit,
          at(&_qdq_limits::locks_hard));
    limit(message(14, 786, "   Locks Soft Limit: %1$s\n"), FormatUnitLimit,
          at(&_qdq_limits::locks_soft));
    limit(message(14, 787, "  Nofile Hard Limit: %1$s\n"), FormatUnitLimit,
          at(&_qdq_limits::nofile_hard));
    limit(message(14, 788, "  Nofile Soft Limit: %1$s\n"), FormatUnitLimit,
          at(&_qdq_limits::nofile_soft));
    limit(message(14, 61, "    Core Hard Limit: %1$s\n"), FormatByteLimit,
          at(&_qdq_limits::core_hard));
    limit(message(14, 63, "    Core Soft Limit: %1$s\n"), FormatByteLimit,
          at(&_qdq_limits::core_soft));
    limit(message(14, 65, "    File Hard Limit: %1$s\n"), FormatByteLimit,
          at(&_qdq_limits::file_hard));
    limit(message(14, 67, "    File Soft Limit: %1$s\n"), FormatByteLimit,
          at(&_qdq_limits::file_soft));
    limit(message(14, 69, "   Stack Hard Limit: %1$s\n"), FormatByteLimit,
          at(&_qdq_limits::stack_hard));
    limit(message(14, 71, "   Stack Soft Limit: %1$s\n"), FormatByteLimit,
          at(&_qdq_limits::stack_soft));
    limit(message(14, 73, "     Rss Hard Limit: %1$s\n"), FormatByteLimit,
          at(&_qdq_limits::rss_hard));
    limit(message(14, 75, "     Rss Soft Limit: %1$s\n"), FormatByteLimit,
          at(&_qdq_limits::rss_soft));
    limit(message(14, 77, "Step Cpu Hard Limit: %1$s\n"), FormatTimeLimit,
          at(&_qdq_limits::step_cpu_hard));
    limit(message(14, 79, "Step Cpu Soft Limit: %1$s\n"), FormatTimeLimit,
          at(&_qdq_limits::step_cpu_soft));
    limit(message(14, 81, "Wall Clk Hard Limit: %1$s\n"), FormatTimeLimit,
          at(&_qdq_limits::wall_clock_hard));
    limit(message(14, 83, "Wall Clk Soft Limit: %1$s\n"), FormatTimeLimit,
          at(&_qdq_limits::wall_clock_soft));
}

// The texts come from the records s and j, while the consumption figures are worked out from the
// model step st through accounting. Two of the lines are conditional and simply missing when their
// condition fails.
void qdq_long_accounting(QDQ_STEP* s) {
    QDQ_JOB* j = s->qdq_job;
    Step* st = s->step;
    dprintfx(0x83, 14, 84, "            Comment: %1$s\n", text(s->comment));
    dprintfx(0x83, 14, 85, "            Account: %1$s\n", text(s->account));
    dprintfx(0x83, 14, 86, "         Unix Group: %1$s\n", text(j->unix_group));
    if (DCE_is_inuse)
        dprintfx(0x83, 14, 416, "      DCE Principal: %1$s\n", text(j->dce_principal));
    // Both conditions are needed: a parallel step listed without schedd_query has no such line,
    // and neither has a step of another type.
    if (s->step_type == Step::PARALLEL && schedd_query)
        dprintfx(0x83, 14, 87, " User Space Windows: %1$d\n", s->user_space_windows);
    // The message brings its own line end.
    char* m = GetNegotiatorMessage(st);
    dprintfx(0x83, 14, 90, "Negotiator Messages: %1$s", m);
    // The message is a heap copy owned by this function. GetNegotiatorMessage returns one even
    // when it has no reason to give, namely a lone line end, which finishes the label line.
    std::free(m);
    dprintfx(0x83, 14, 621, "      Bulk Transfer: %1$s\n", s->bulk_xfer >= 1 ? "Yes" : "No");
    // The list formatter is called only when a list exists; otherwise the value is blank.
    dprintfx(0x83, 14, 209, "Adapter Requirement: %1$s\n",
             s->adapter_reqs ? FormatAdapterReqList(s->adapter_reqs, s->adapter_req_count) : "");
    // The total is a 64-bit number, but %1$d reads an int, so it is converted before it enters the
    // variable arguments.
    dprintfx(0x83, 14, 417, "          Step Cpus: %1$d\n",
             i64toi32(accountingTotalConsumableUsed(st, "ConsumableCpus")));
    dprintfx(0x83, 14, 500, "Step Virtual Memory: %1$s\n",
             consumed(st, "ConsumableVirtualMemory").c_str());
    dprintfx(0x83, 14, 501, "   Step Real Memory: %1$s\n",
             consumed(st, "ConsumableMemory").c_str());
    dprintfx(0x83, 14, 804, "Step Large Page Mem: %1$s\n",
             consumed(st, "ConsumableLargePageMemory").c_str());
}

// Ends this part of the listing. The cluster files are displayed first and for every query type,
// while the usage detail depends on the query.
void qdq_long_usage(QDQ_STEP* s, int query_type, Job* job) {
    DisplayClusterFiles(job);
    // The detail needs a schedd query and a usage record. With either missing, the output goes on
    // with Cluster Option.
    if (query_type == QDQ_QUERY_SCHEDD && s->usage) {
        // The heading joins host, job and step number with dots: host h, job 12 and step 0 give
        // "Detail for h.12.0".
        dprintfx(0x83, 14, 91, "--------------- Detail for %s.%d.%d ---------------\n",
                 text(s->host), s->job_number, s->step_number);
        dprintfx(0x83, 14, 92, "       Running Host: %1$s\n", text(s->usage->running_host));
        dprintfx(0x83, 14, 93, "      Machine Speed: %1$f\n", s->usage->machine_speed);
        display_rusage_starter(&s->usage->starter_rusage);
        display_rusage_step(&s->usage->step_rusage);
    }
    dprintfx(0x83, 14, 801, "     Cluster Option: %1$s\n", text(s->cluster_option));
    // FormatNetworkUsage writes its text into networks from the model step, whereas the stripe
    // minimum below is already a text in the record.
    string networks;
    FormatNetworkUsage(s->step, networks);
    dprintfx(0x83, 14, 828, "     Network Usages: %1$s\n", networks.data());
    dprintfx(0x83, 14, 829, "Stripe Min Networks: %1$s\n", text(s->stripe_min_networks));
}
