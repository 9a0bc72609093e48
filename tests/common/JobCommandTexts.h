/*
 * Maps a job command's name to the full line it prints when its request could not be sent, newline
 * included.
 */
#ifndef QD_TEST_JOBCOMMANDTEXTS_H
#define QD_TEST_JOBCOMMANDTEXTS_H

#include <string>

namespace qdtest {

// What each job command says when its request was not sent.
inline std::string not_sent(const std::string& program) {
    if (program == "qdcancel")
        return "qdcancel: 2512-283 Cancel command has not been sent to the central manager.\n";
    if (program == "qdhold")
        return "qdhold: 2512-231 Hold command has not been sent to the central manager.\n";
    if (program == "qdprio")
        return "qdprio: 2512-243 Priority command has not been sent to the central manager.\n";
    if (program == "qdfavorjob")
        return "qdfavorjob: 2512-220 Favorjob command has not been sent to the central "
               "manager.\n";
    // Any name not matched above gets this text too, so a further command needs a branch of its
    // own before this line.
    return "qdfavoruser: 2512-225 Favoruser command has not been sent to the central manager.\n";
}

} // namespace qdtest

#endif
