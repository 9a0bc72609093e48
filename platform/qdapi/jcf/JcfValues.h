#ifndef QD_JCFVALUES_H
#define QD_JCFVALUES_H

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "model/AdapterReq.h"
#include "model/Affinity.h"
#include "model/Job.h"
#include "model/Limits.h"
#include "model/ResourceReq.h"
#include "model/StepList.h"
#include "support/String.h"
#include "support/Vector.h"

// The value forms of job command file keywords. Each parser answers true with
// the value, or false with err saying what is wrong (no file or line: the
// caller adds them).
namespace jcf {

enum LimitKind { TIME_LIMIT, SIZE_LIMIT, COUNT_LIMIT };

bool parseInt(const char* v, long lo, long hi, long& out, std::string& err);
bool parseYesNo(const char* v, bool& out, std::string& err);
// One of the words (case ignored); out receives the word's value.
struct Choice {
    const char* word;
    int value;
};
bool parseChoice(const char* v, const std::vector<Choice>& choices, int& out, std::string& err);
// [[hours:]minutes:]seconds, or "unlimited" (QdLimit::UNLIMITED).
bool parseTime(const char* v, long& seconds, std::string& err);
// A number with an optional unit (b, kb, mb, gb, tb, pb; powers of 1024)
// taken in units of defaultUnit bytes without one, or "unlimited".
bool parseSize(const char* v, long defaultUnit, long& bytes, std::string& err);
// "hard" or "hard, soft"; the soft limit may not exceed the hard one.
bool parseLimit(const char* v, LimitKind kind, QdLimit& out, std::string& err);
// "YYYY-MM-DD HH:MM[:SS]" in local time.
bool parseDate(const char* v, long& t, std::string& err);
// A job or step name: letters, digits, '_', '-' and '.'.
bool parseName(const char* v, std::string& err);
// Terms "step op number" joined by && and ||, with parentheses; every step
// named must be one of earlier (step names). terms receives the number of
// terms.
bool parseDependency(const char* v, const std::unordered_set<std::string>& earlier, int& terms,
                     std::string& err);
// What is known of a step that a dependency names.
struct DependencyStep {
    bool ended = false;  // it will not change any more
    bool exited = false; // it ran and its program exited, with status
    int status = 0;
};
// Answers false when no earlier step has that name.
typedef std::function<bool(const std::string& name, DependencyStep& out)> DependencyLookup;
enum DependencyValue { DEPENDENCY_FALSE = 0, DEPENDENCY_TRUE = 1, DEPENDENCY_UNDECIDED = 2 };
// The value (DependencyValue) of a dependency once some steps it names may
// have ended: a term on a step not ended is undecided; on one that ended
// without exiting (not run, removed, cancelled, ended by a signal) it is
// false. false (err set) when v is no dependency of these steps.
bool evalDependency(const char* v, const DependencyLookup& lookup, int& value, std::string& err);
// "{(0,1) (2,3)}": task ids grouped by node, each of 0..n-1 once.
bool parseGeometry(const char* v, int& nodes, int& tasks, std::string& err);
// "Name(amount) ...": memory amounts are sizes in megabytes unless a unit is
// given, stored as bytes; other amounts are counts.
bool parseResources(const char* v, SimpleVector<QdResourceReq>& out, std::string& err);
// "protocol=P adapter=A [sharing=..] [subsystem=..] [level=..] [instances=n]".
bool parseNetwork(const char* v, AdapterReq& out, std::string& err);
// "core", "core(n)", "cpu" or "cpu(n)".
bool parseAffinity(const char* v, PCoreReq& out, std::string& err);
// Entries separated by ';': COPY_ALL, $NAME, !NAME, NAME=value. submitter
// holds "NAME=value" texts; out is the resulting environment, in order.
bool parseEnvironment(const char* v, const std::vector<std::string>& submitter, Vector<string>& out,
                      std::string& err);
// "local_path, remote_path": a file a job copies between clusters, both
// paths absolute.
bool parseClusterFile(const char* v, ClusterFile& out, std::string& err);
// A requirements or preferences expression: parentheses and quotes balanced.
bool checkExpression(const char* v, std::string& err);

} // namespace jcf

#endif
