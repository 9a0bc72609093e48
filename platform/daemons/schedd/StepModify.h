#ifndef QD_STEPMODIFY_H
#define QD_STEPMODIFY_H

#include <string>

class QdModifyParms;
class Step;

// The changes qdmodify asks of one step in the schedd. A change is checked
// first (check, which leaves the step as it is) and then made (modify),
// so that a refused change leaves every step of a request untouched.
namespace StepModify {

// false, with why, when the step cannot take the change: it has been given
// to a machine or is done, the value is no valid one, or the job model
// keeps no such attribute.
bool check(const Step& st, const QdModifyParms& p, std::string& why);
// Makes a change that check accepted; a waiting step settles in its state
// again (a new start date may defer it or release it).
void modify(Step& st, const QdModifyParms& p, long now);

} // namespace StepModify

#endif
