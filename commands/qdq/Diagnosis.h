#ifndef QDQ_DIAGNOSIS_H
#define QDQ_DIAGNOSIS_H

#include "Records.h"

class Job;
class Step;
class StepVars;

// -s: why the steps asked for have not started, from what the negotiator
// recorded on them.

// The report of each step of one job; with long_listing each step's long
// listing comes first.
void Display_QDQDS_Job(Job* job, int long_listing);
// A blank line and the banner of one step.
void Print_QDQDS_SimpleBanner(QDQ_STEP* step);
// The negotiator's reason why an Idle or Not Queued step waits, as a new
// text the caller frees; "\n" when it gave none.
char* GetNegotiatorMessage(Step* step);
// Whether the step stages data in or out under a dependency expression.
bool qdq_stages_data(const StepVars* vars);
// Prints the state line and the negotiator's reason or the steps it waits
// to preempt: 1 when a Not Queued reason is set or the step waits to
// preempt, 0 when neither, -1 for NULL.
int NegotiatorFlagCheck(QDQ_STEP* step);
void ShowDeferredDiag(QDQ_STEP* step);
void ShowNonWaitingDiag(QDQ_STEP* step);
// 1 when it printed that the step is held for lack of the consumable
// resources the cluster requires, else 0.
int PrintConsResModifyHold(QDQ_STEP* step);
// The state line: "Step state : " and the long state text.
void PrintStepStateLine(QDQ_STEP* step);

#endif
