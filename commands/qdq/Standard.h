#ifndef QDQ_STANDARD_H
#define QDQ_STANDARD_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ListingReader.h"
#include "Qdq.h"
#include "Records.h"
#include "api/JobQueryTx.h"

class Job;
class QdQueryJobs;

// Lists the jobs of one answer: first, then the query's next objects, count
// jobs in all; each step goes to the listing of the display type, and the
// counts by state end the listing.
void DisplayJobInfo(QdQueryJobs* query, Job* first, int count, int* bits, int bit_count,
                    int display_type, int query_type);
// The standard table (-x and -b forms by query type): op 1 header, 2
// separator.
void DisplayStepStandard(int op, int query_type);

// The standard table of one answer (the -x and -b forms by query type), fed
// a job at a time as the answer arrives: a step keeps only the texts of its
// row, so the answer is never held whole. A job in the short form is read
// from its record, without objects. finish measures (-W), prints the header
// and the rows (sorted, except with -x) and the counts by state.
class StandardTable : public JobQuerySink {
  public:
    explicit StandardTable(int query_type);
    ~StandardTable() override;
    void restart() override;
    int take(Job* job) override;
    // The -x form shows what only the whole job carries.
    bool takesRecords() const override { return query_type_ != QDQ_QUERY_SCHEDD; }
    int takeRecord(const char* record, size_t len) override;
    void finish();

    struct Counts {
        int total = 0, waiting = 0, pending = 0, running = 0, held = 0, preempted = 0;
    };
    // What a row shows of a step, from its job's records or its record.
    struct Source;

  private:
    // With -W a row's texts wait in cells_ from at on, each ended by NUL.
    struct Row {
        int state_class;
        int q_sysprio;
        int64_t queue_date;
        size_t at;
    };
    void add(const Source& s);
    // The host's short name, made once for the steps of a job.
    std::string_view shortHost(std::string_view host);

    int query_type_;
    bool any_step_ = false;
    Counts counts_;
    std::vector<Row> rows_;
    std::string cells_;
    bool widened_ = false; // to the headers
    std::vector<QDQ_STATUS_LINE*> lines_;
    std::string host_, short_host_, machine_, id_, line_;
    ListedJob listed_;
};
// Prints the buffered rows, sorted by Comp_QS_Lines.
void DisplayQueryStatusLines();
int Comp_QS_Lines(const void* a, const void* b);
// Frees the buffered rows and empties the vector.
void FreeQueryStatusLines();

#endif
