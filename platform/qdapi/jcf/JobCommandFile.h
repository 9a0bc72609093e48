#ifndef QD_JOBCOMMANDFILE_H
#define QD_JOBCOMMANDFILE_H

#include <cstddef>
#include <string>
#include <vector>

#include "support/String.h"

class Job;
class QdError;

// What a job takes from the process that submits it.
struct SubmitEnvironment {
    int uid = -1;
    int gid = -1;
    string user;
    string group;
    string shell; // the user's login shell
    string host;
    string cwd;
    string umask;                     // octal
    std::vector<std::string> environ; // "NAME=value"
    string clusterOption;             // QD_CLUSTER_OPTION

    // Fills out from the calling process; NULL, or the error when who the
    // process runs as or where it is cannot be found out.
    static QdError* fromProcess(SubmitEnvironment& out);
};

// A job command file: a shell script whose directive lines ("# @quend ...")
// describe the job's steps, each ended by a queue directive.
class JobCommandFile {
  public:
    enum { ERROR_READ = 1, ERROR_CONTENT = 2, ERROR_SUBMITTER = 3 }; // codes of the QdError
    static constexpr long MAX_SIZE = 4L << 20;
    // The label of the reference a returned job carries.
    static const char* const LABEL;

    // Reads and parses the file at path. A new job holding one reference
    // labelled LABEL, or NULL with *err set to a new error naming every
    // faulty line ("file:line: what").
    static Job* read(const char* path, const SubmitEnvironment& env, QdError** err);
    // Parses a text; name stands for the file in messages and is the
    // program of steps that name no executable.
    static Job* parse(const char* name, const char* text, size_t length,
                      const SubmitEnvironment& env, QdError** err);
};

#endif
