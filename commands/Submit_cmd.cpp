// qdsubmit: submits one job command file, or what is typed on standard
// input, and with -s waits until every step of the job has ended.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HelpOptions.h"
#include "Submit_cmd_print.h"
#include "api/StepNotify.h"
#include "api/SubmitApi.h"
#include "model/Job.h"
#include "model/JobManagement.h"
#include "support/BuildSettings.h"
#include "support/Dprintf.h"
#include "support/Printer.h"
#include "support/QdError.h"
#include "support/Version.h"

string MyName = "qdsubmit";

static Printer* outPrinter;
static Printer* errPrinter;

// putenv keeps these texts, not copies: they live until the command ends.
static string clusterList("QD_CLUSTER_LIST=");
static string clusterOption;
// The entries that clear both variables at start-up; kept for as long as
// the environment may hold them.
static char* resetEntries[2];

// A peer that connects and says nothing does not hold the wait longer.
enum { NOTIFY_RECEIVE_TIMEOUT = 5 };

namespace {

struct Options {
    int quiet = 0;
    int dump = 0;
    int scaleAcross = 0;
    int wait = 0;
    int fromStdin = 0;
    int clusters = 0;
    char* jobFile = nullptr;
};

// The scan goes on to the submission, or the command ends with a status.
enum { SCAN_DONE = -1000 };

} // namespace

static int finish(int status) {
    Printer::setDefPrinter(nullptr);
    outPrinter->rel_ref();
    errPrinter->rel_ref();
    return status;
}

static const HelpPiece USAGE[] = {
    {2, 19,
     "%1$s: Usage: qdsubmit [-H] [-?] [-v] [-q] [-S] [-s] [-X {cluster_list | any}] "
     "[<cmdfile> | -]\n"},
};

static void usage() {
    print_help(MyName.data(), USAGE);
}

static const HelpPiece HELP[] = {
    {2, 144,
     "%1$s: Usage: qdsubmit [-H] [-?] [-v] [-q] [-S] [-s] [-X {cluster_list | any}] "
     "[<cmdfile> | -]\n"
     "\n"
     "Options:\n"
     "\n"
     "\t        -H  Provides extended help information.\n"
     "\n"
     "\t        -?  Provides a short usage message.\n"
     "\n"
     "\t        -v  Outputs the name of the command, release number, service level,\n"
     "\t            service level date, and operating system used to build the command.\n"
     "\n"
     "\t        -q  Specifies quiet mode: print no messages other than error messages.\n"
     "\n"
     "\t        -S  Specifies that the job is a scale-across job, to be scheduled on\n"
     "\t            resources from multiple clusters.\n"
     "\n"
     "\t        -s  Specifies that the command will not exit until all steps of the\n"
     "\t            job have completed.\n"
     "\n"
     "\t        -X  Specifies a blank-delimited list of cluster names or the reserved\n"
     "\t            word any. A single cluster name submits the job to that cluster;\n"
     "\t            several names submit it to one of them, chosen by the installation\n"
     "\t            exit CLUSTER_METRIC; any submits it to any cluster that\n"
     "\t            CLUSTER_METRIC defines.\n"
     "\n"
     "\t        cmdfile  Is the name of the job command file holding Quendar commands.\n"
     "\n"
     "\t        -   Specifies that the Quendar commands are read from stdin. End the\n"
     "\t            input with Ctrl-D.\n"
     "\n"
     "\t        qdsubmit submits a job to Quendar, to be dispatched according to the\n"
     "\t        requirements given in its job command file.\n"
     "\n"
     "\t        Both Quendar jobs and NQS jobs can be submitted; the job command file\n"
     "\t        of an NQS job holds the shell script for the NQS node.\n"},
};

static void help() {
    print_help(MyName.data(), HELP);
}

// -v, -H and -? win over everything else; the word after "-p" is not
// looked at here.
static int pre_scan(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        const char* w = argv[i];
        if (std::strcmp(w, "-p") == 0) {
            i++;
        } else if (std::strncmp(w, "-v", 2) == 0) {
            Printer::setDefPrinter(outPrinter);
            print_version_line(MyName.data());
            return 0;
        } else if (std::strncmp(w, "-H", 2) == 0) {
            help();
            return 0;
        } else if (std::strncmp(w, "-?", 2) == 0) {
            usage();
            return 0;
        }
    }
    return SCAN_DONE;
}

// The standard-input word: "-" alone, or followed by a blank or a newline.
static bool stdin_word(const char* w) {
    return w[1] == '\0' || w[1] == ' ' || w[1] == '\n';
}

// The words after -X, from index i: cluster names up to the job file, or up
// to one of -P, -q and "-", which end the scan.
static int cluster_list(int argc, char** argv, int i, Options& o) {
    if (o.jobFile) {
        usage();
        return 1;
    }
    clusterList = "QD_CLUSTER_LIST=";
    o.clusters = 1;
    if (i >= argc) {
        usage();
        return 0;
    }
    if (argv[i][0] == '-' || i == argc - 1) return SCAN_DONE;
    for (bool first = true;; first = false, i++) {
        char* w = argv[i];
        clusterList += w;
        clusterList += " ";
        char* n = argv[i + 1];
        if (n[0] == '-') {
            if (n[1] == 'P')
                o.dump = 1;
            else if (n[1] == 'q')
                o.quiet = 1;
            else if (stdin_word(n))
                o.fromStdin = 1;
            else {
                usage();
                return 1;
            }
            // After one list word only the standard input can give the job;
            // after several the last of them is taken as the job file too.
            if (!first) o.jobFile = w;
            return SCAN_DONE;
        }
        if (i + 1 == argc - 1) {
            o.jobFile = n;
            return SCAN_DONE;
        }
    }
}

static int scan(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; i++) {
        char* w = argv[i];
        if (w[0] != '-') {
            if (o.jobFile) {
                usage();
                return 1;
            }
            o.jobFile = w;
            continue;
        }
        if (stdin_word(w)) {
            o.fromStdin = 1;
            continue;
        }
        switch (w[1]) {
        case 'q':
            o.quiet = 1;
            break;
        case 's':
            o.wait = 1;
            break;
        case 'P':
            o.dump = 1;
            break;
        case 'S':
            o.scaleAcross = 1;
            clusterOption = "QD_CLUSTER_OPTION=scale_across";
            break;
        case 'X':
            return cluster_list(argc, argv, i + 1, o);
        default:
            usage();
            return 1;
        }
    }
    return SCAN_DONE;
}

static int put_environment(const Options& o) {
    const char* failed = nullptr;
    if (o.clusters && putenv((char*)clusterList.data()) != 0)
        failed = "QD_CLUSTER_LIST";
    else if (o.scaleAcross && putenv((char*)clusterOption.data()) != 0)
        failed = "QD_CLUSTER_OPTION";
    if (!failed) return 0;
    Printer::setDefPrinter(errPrinter);
    dprintfx(0x83, 2, 232, "%1$s: 2512-372 Cannot set the environment variable %2$s.\n",
             MyName.data(), failed);
    return -1;
}

static void listen_failed() {
    dprintfx(0x83, 56, 35, "%s2539-860 %s cannot create a listen socket.\n", "", MyName.data());
}

// The step-notification listener on a port the system picks. It listens
// before the job is submitted, so that a step that ends at once is heard.
// 0 with *fd and *address set, or -1; *fd is set whenever a socket was made.
static int open_listener(int* fd, char** address) {
    int rc = 0;
    *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (*fd < 0) {
        listen_failed();
        rc = -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (bind(*fd, (sockaddr*)&a, sizeof a) != 0) {
        listen_failed();
        return -1;
    }
    char host[256] = {};
    if (gethostname(host, sizeof host) != 0) {
        listen_failed();
        rc = -1;
    }
    host[sizeof host - 1] = '\0'; // a name that fills the buffer is not terminated
    socklen_t len = sizeof a;
    if (getsockname(*fd, (sockaddr*)&a, &len) != 0) {
        listen_failed();
        rc = -1;
    }
    if (rc == 0 && listen(*fd, 5) != 0) {
        listen_failed();
        rc = -1;
    }
    if (rc != 0) return rc;
    *address = (char*)std::malloc(512);
    if (!*address) {
        listen_failed();
        return -1;
    }
    std::snprintf(*address, 512, "%s:%d", host, (int)ntohs(a.sin_port));
    return 0;
}

static void close_socket(int fd) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

// Counts one step for each connection that brings a notification for this
// listener; others are closed and not counted. 0, or -1 when notifications
// can no longer be received.
static int wait_for_steps(int fd, const char* address, int steps) {
    while (steps > 0) {
        int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            dprintfx(0x83, 2, 106,
                     "%1s: 2512-096 Error receiving notification of job step completion.\n",
                     MyName.data());
            return -1;
        }
        timeval tv{NOTIFY_RECEIVE_TIMEOUT, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[QD_STEP_NOTIFY_MAX];
        std::memset(buf, 0, sizeof buf);
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNRESET &&
            errno != EINTR) {
            close_socket(c);
            dprintfx(0x83, 2, 106,
                     "%1s: 2512-096 Error receiving notification of job step completion.\n",
                     MyName.data());
            return -1;
        }
        // A peer that said nothing in time, or went away, is not counted.
        if (n > 0 && qd_is_step_notification(buf, (int)n, address)) steps--;
        close_socket(c);
    }
    return 0;
}

int main(int argc, char** argv) {
    outPrinter = new Printer(new PrinterToStdout, 1);
    outPrinter->catalog("quend.cat", MyName.data(), 0);
    outPrinter->get_ref();
    errPrinter = new Printer(new PrinterToStderr, 1);
    errPrinter->catalog("quend.cat", MyName.data(), 0);
    errPrinter->get_ref();
    Printer::setDefPrinter(errPrinter);

    int rc = pre_scan(argc, argv);
    if (rc != SCAN_DONE) return finish(rc);
    if (argc - 1 >= 10) {
        usage();
        return finish(1);
    }
    // Nothing inherited from the caller reaches the library.
    resetEntries[0] = strdup("QD_CLUSTER_LIST=");
    resetEntries[1] = strdup("QD_CLUSTER_OPTION=");
    for (char* e : resetEntries)
        if (e) putenv(e);
    if (argc < 2) {
        usage();
        return finish(1);
    }
    Options o;
    rc = scan(argc, argv, o);
    if (rc != SCAN_DONE) return finish(rc);
    if (!o.jobFile && !o.fromStdin) {
        usage();
        return finish(1);
    }

    char* stdinFile = nullptr;
    if (o.fromStdin) {
        stdinFile = write_stdin();
        if (!stdinFile) return finish(-1);
        o.jobFile = stdinFile;
        if (!o.quiet)
            dprintfx(0x83, 2, 2, "%1$s: Stdin job command file written to \"%2$s\".\n",
                     MyName.data(), stdinFile);
    }

    rc = put_environment(o);
    int listener = -1;
    char* address = nullptr;
    if (rc == 0 && o.wait) rc = open_listener(&listener, &address);

    JobManagement* jobMgmt = nullptr;
    Job* job = nullptr;
    QdError* err = nullptr;
    if (rc == 0)
        rc = qd_submit_xtnd(o.jobFile, &jobMgmt, &job, o.wait ? (char*)QD_STEPNOTIFY_PATH : nullptr,
                            o.wait ? address : nullptr, 10, nullptr, &err, 1);

    Printer::setDefPrinter(errPrinter);
    if (err) {
        if (!o.quiet) {
            Printer::setDefPrinter(outPrinter);
            err->explain(0, 1);
        }
        Printer::setDefPrinter(errPrinter);
        err->explain(1, 1);
        delete err;
    }

    int steps = 0;
    if (rc != 0) {
        dprintfx(0x83, 2, 20, "%1$s: 2512-051 This job has not been submitted to Quendar.\n",
                 MyName.data());
    } else {
        if (o.dump) print_job(job);
        steps = job->stepList()->count();
        if (!o.quiet) {
            Printer::setDefPrinter(outPrinter);
            if (steps < 2)
                dprintfx(0x83, 2, 4, "%1$s: The job \"%2$s.%3$d\" has been submitted.\n",
                         MyName.data(), job->scheddHost.data(), job->number);
            else
                dprintfx(0x83, 2, 3,
                         "%1$s: The job \"%2$s.%3$d\" with %4$d job steps has been submitted.\n",
                         MyName.data(), job->scheddHost.data(), job->number, steps);
        }
    }

    delete jobMgmt;
    if (stdinFile) {
        rm_temp_file(stdinFile);
        std::free(stdinFile);
    }

    if (o.wait && rc != -1 && listener >= 0 && wait_for_steps(listener, address, steps) != 0)
        rc = -1;
    if (listener >= 0) close_socket(listener);
    std::free(address);
    return finish(rc);
}
