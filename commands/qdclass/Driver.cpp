/*
 * Runs the query held in queryObject and prints what it returns. Each class object passes through
 * walk, which notes its slot limits in the shared lists and then either prints it at once in the
 * long form or collects it for the table. The table and the footnotes follow once the loop is
 * done. The query must be set up before the call, and it is freed and nulled on each path that
 * returns.
 */
#include <cstdlib>

#include "Qdclass.h"
#include "api/QdApi.h"
#include "api/QdQuery.h"
#include "support/Dprintf.h"
#include "support/QdData.h"

namespace {

// A copy of the name in the list of each slot-limit bit that is set.
void note_limits(const char* name, int bits) {
    // The order here is the bit order, which differs from the footnote order. Bits of 5, for
    // example, add the name to the first and third lists.
    Vector<string>* lists[3] = {classes_with_freevalue_limited_by_max_starters,
                                classes_with_maxvalue_limited_by_max_starters,
                                classes_with_freevalue_limited_by_max_jobs};
    for (int b = 0; b < 3; b++)
        if (bits & (1 << b)) lists[b]->insert(string(name ? name : ""));
}

// The data of one class for the lists and the listing.
void walk(QdDataObject* a_class) {
    // Zeroed first, so a value that is not filled in reads as null or 0.
    QdclassValues v{};
    int bits = 0;
    qd_get_data(a_class, 3700, &v.name);
    qd_get_data(a_class, 3737, &bits);
    // This must come before the display calls, because the long listing frees the name and the
    // short one hands it over to a record.
    note_limits(v.name, bits);
    qd_get_data(a_class, 3720, &v.job_cpu_limit);
    qd_get_data(a_class, 3722, &v.cpu_limit);
    qd_get_data(a_class, 3735, &v.free_slots);
    qd_get_data(a_class, 3736, &v.max_slots);
    qd_get_data(a_class, 3714, &v.comment);
    qd_get_data(a_class, 3769, &v.restart);
    if (Verbose)
        DisplayClassLongRecord(a_class, v);
    else
        CollectClassShortRecord(v);
}

} // namespace

QdQuery* queryObject = nullptr;

void DisplayClassInformation() {
    int obj_count = 0, err_code = 0;
    QdDataObject* a_class = qd_get_objs(queryObject, 2, nullptr, &obj_count, &err_code);
    // Tested before the general error check, which would otherwise report a refused user as a
    // failed connection.
    if (err_code == -17) {
        dprintfx(0x83, 1, 158, "%1$s: 2512-716 You are not authorized to issue the %2$s command.\n",
                 MyName, MyName);
        qdclass_exit(1);
    }
    if (err_code != 0) {
        // With a cluster list set, a failure is reported and the function returns, so the caller
        // keeps control. Without one the program ends with status 1.
        const char* cluster = std::getenv("QD_CLUSTER_LIST");
        if (cluster && *cluster) {
            qd_error(nullptr, 1);
            dprintfx(1, "%1$s: Failed to connect to Quendar in %2$s.\n", "qdclass", cluster);
            qd_free_objs(queryObject);
            qd_deallocate(queryObject);
            queryObject = nullptr;
            return;
        }
        dprintfx(0x83, 1, 33, "%1$s: 2512-041 Failed to connect to Quendar.\n", MyName);
        qdclass_exit(1);
    }
    if (obj_count < 1) qdclass_exit(0);
    for (; a_class; a_class = qd_next_obj(queryObject))
        walk(a_class);
    // The long form has already been printed during the walk, so only the collected table is left
    // to print before the footnotes.
    if (!Verbose) DisplayClassShortRecords();
    if (Selected_Classes)
        DisplayConstrainedClassListInfo();
    else
        DisplayConstrainedGlobalInfo();
    // Emptied only after the footnotes have used them, so that names from this query do not show
    // up under the next one.
    classes_with_maxvalue_limited_by_max_starters->clear();
    classes_with_freevalue_limited_by_max_starters->clear();
    classes_with_freevalue_limited_by_max_jobs->clear();
    qd_free_objs(queryObject);
    qd_deallocate(queryObject);
    queryObject = nullptr;
}
