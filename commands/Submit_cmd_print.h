#ifndef QD_SUBMIT_CMD_PRINT_H
#define QD_SUBMIT_CMD_PRINT_H

class AdapterReq;
class Credential;
class Job;
class Node;
class Step;
class StepList;
class StepVars;
class Task;
class TaskVars;

// The job dump of qdsubmit -P: the job and everything under it as labelled
// lines on standard output, object addresses as they are in memory. Each
// returns 0.
int print_job(Job* job);
int print_credential(Credential* c);
int print_environment(Job* job);
int print_steplist(StepList* l);
int print_step(Step* s);
int print_adapter_requirements(const AdapterReq* a);
int print_stepvars(StepVars* v);
int print_node(Node* n);
int print_task(Task* t);
int print_taskvars(TaskVars* v);

#endif
