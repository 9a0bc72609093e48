// The real daemons, started by a real master as root: which it starts and
// how, restarts, obituaries, the restart budget, stop, re-read, and the
// queue across a restart of the master.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "JobSubmit.h"
#include "MasterCluster.h"
#include "QueueProbe.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/TransAction.h"

using namespace qdtest;
using namespace std::chrono_literals;
using Words = std::vector<std::string>;

namespace {

// One configuration and what must run under it. The keywords are set on top of the cluster's
// defaults, so an empty list means the defaults alone. The map must name all the daemons of the
// case: one that runs but is not in it makes the lookup in the test throw.
struct StartCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> keywords;
    Words master_args;
    // The daemons and their argument vectors after the program name;
    // "COMM" stands for the communication directory.
    std::map<std::string, Words> expected;
};

TEST(MasterDaemons, StartsExactlyTheConfiguredDaemonsWithTheirArguments) {
    // The communication directory belongs to a cluster that is built only inside the loop, so the
    // table holds a placeholder that is replaced there.
    const Words plain = {"-f", "-c", "COMM"};
    std::vector<StartCase> cases = {
        {"central manager, schedd and startd",
         {},
         {"-f", "-q"},
         {{"Quend_negotiator", plain}, {"Quend_schedd", plain}, {"Quend_startd", plain}}},
        {"a machine without a schedd gets none",
         {{"SCHEDD_RUNS_HERE", "false"}},
         {"-f", "-q"},
         {{"Quend_negotiator", plain}, {"Quend_startd", plain}}},
        {"started drained, with -C directories",
         {{"STARTD_COREDUMP_DIR", "/tmp"}, {"SCHEDD_COREDUMP_DIR", "/var/tmp"}},
         {"-f", "-q", "-d"},
         {{"Quend_negotiator", plain},
          {"Quend_schedd", {"-f", "-c", "COMM", "-C", "/var/tmp"}},
          {"Quend_startd", {"-f", "-d", "-C", "/tmp", "-c", "COMM"}}}},
        {"the keyboard daemon, no startd",
         {{"KBDD_RUNS_HERE", "true"}, {"STARTD_RUNS_HERE", "false"}},
         {"-f", "-q"},
         {{"Quend_negotiator", plain}, {"Quend_schedd", plain}, {"Quend_kbdd", plain}}},
    };
    // Each case has a cluster of its own, with a master started and stopped inside the loop, so no
    // configuration or process carries over to the next one.
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.what);
        MasterCluster cluster;
        for (auto& [k, v] : c.keywords)
            cluster.set(k, v);
        cluster.startMaster(c.master_args);
        Words names;
        for (auto& [n, a] : c.expected)
            names.push_back(n);
        ASSERT_TRUE(cluster.waitForDaemons(names))
            << cluster.log("MasterLog") << cluster.master().err();
        for (auto& [name, seen] : cluster.daemons()) {
            // The first word of an argument vector is the program's name, which the table leaves
            // out because it is the key of the map.
            Words want = {name};
            for (const std::string& w : c.expected.at(name))
                want.push_back(w == "COMM" ? cluster.path("comm") : w);
            // The vectors are compared word by word, so the order counts too. In the drained case
            // the startd has -C before -c and the schedd has it after, and only the startd is
            // given -d.
            EXPECT_EQ(want, seen.argv) << name;
            // Each leads a process group of its own and runs as root.
            EXPECT_EQ(seen.pid, getpgid(seen.pid)) << name;
        }
        EXPECT_TRUE(cluster.waitForLog("MasterLog", "Quend_negotiator started, pid = "));
        Result r = cluster.stopMaster();
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(0, r.exit_code) << cluster.log("MasterLog");
        // Nothing should be left to loop over. Each daemon that outlived its master is reported by
        // name, with the logs that may tell why.
        for (auto& [name, seen] : cluster.daemons())
            ADD_FAILURE() << name << " still runs: " << cluster.log("StartdLog")
                          << cluster.log("ScheddLog");
        EXPECT_NE(std::string::npos,
                  cluster.log("MasterLog").find("Received SIGTERM, shutting down master..."));
    }
}

// A death by SIGKILL is treated as wanted: the daemon comes back and the log tells of the death,
// but no mail goes out. The next test is its counterpart with a signal that does cause one.
TEST(MasterDaemons, AKilledScheddIsRestartedWithoutObituary) {
    MasterCluster cluster;
    cluster.startMaster();
    ASSERT_TRUE(cluster.waitForDaemons({"Quend_negotiator", "Quend_schedd", "Quend_startd"}))
        << cluster.log("MasterLog");
    pid_t old = cluster.daemons()["Quend_schedd"].pid;
    ASSERT_EQ(0, kill(old, SIGKILL));
    // waitForNewPid gives 0 when no process with another id turns up in time. The old id is passed
    // so that the dying schedd is not taken for its successor.
    EXPECT_NE(0, cluster.waitForNewPid("Quend_schedd", old)) << cluster.log("MasterLog");
    EXPECT_TRUE(
        cluster.waitForLog("MasterLog", "\"Quend_schedd\" on \"" + cluster.hostName() +
                                            "\" died due to signal 9, attempting to restart"));
    // The new schedd must also listen again; a process that exists but does not serve is no
    // restart.
    ASSERT_TRUE(Cluster::waitForPort(cluster.port("SCHEDD_STREAM_PORT"), 10s));
    // SIGKILL is the administrator's: no obituary.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(std::string::npos, cluster.mail().find("died due to signal"));
}

// The master notices the death, starts a new schedd and mails the end of the dead one's log. The
// test checks the mail by its parts: addressees, subject, cause and the quoted lines.
TEST(MasterDaemons, ADeadScheddIsRestartedAndItsObituaryMailed) {
    MasterCluster cluster;
    // A small number makes the count exact: the mail must then quote two lines, no more and no
    // fewer.
    cluster.set("OBITUARY_LOG_LENGTH", "2");
    cluster.startMaster();
    ASSERT_TRUE(cluster.waitForDaemons({"Quend_negotiator", "Quend_schedd", "Quend_startd"}))
        << cluster.log("MasterLog");
    // Two lines at least in its log before it dies.
    ASSERT_TRUE(cluster.waitForLog("ScheddLog", "job(s)."));
    pid_t old = cluster.daemons()["Quend_schedd"].pid;
    // SIGUSR1 ends a process that does not handle it and is signal 10 on the common Linux
    // platforms, the number looked for in the mail.
    ASSERT_EQ(0, kill(old, SIGUSR1));
    EXPECT_NE(0, cluster.waitForNewPid("Quend_schedd", old)) << cluster.log("MasterLog");
    // The skip comes after the restart has been checked, so that part is tested on machines with a
    // mail program as well.
    if (!MasterCluster::mailSpooled()) GTEST_SKIP() << "a sendmail program takes the mail here";
    // The closing line of the quoted part is awaited, not the start of the mail, so that the text
    // read next holds all of it.
    ASSERT_TRUE(cluster.waitForMail("End of the last 2 lines")) << cluster.log("MasterLog");
    std::string mail = cluster.mail();
    EXPECT_NE(std::string::npos, mail.find("To: root, quend\n")) << mail;
    EXPECT_NE(std::string::npos, mail.find("Subject: Quendar Problem\n")) << mail;
    EXPECT_NE(std::string::npos,
              mail.find("\"Quend_schedd\" on \"" + cluster.hostName() + "\" died due to signal 10"))
        << mail;
    EXPECT_NE(std::string::npos,
              mail.find("***** The last 2 lines of the \"Quend_schedd\" logfile follow: *****"))
        << mail;
    // The lines are the schedd log's last ones, as they were at its death.
    std::smatch m;
    // [^] matches any character including a line break, which a dot does not, so the group can
    // take several lines. It holds what stands between the two rows of stars, with the line break
    // that ends the last quoted line.
    std::regex between("follow: \\*\\*\\*\\*\\*\n\n([^]*)\n \\*\\*\\*\\*\\* End");
    ASSERT_TRUE(std::regex_search(mail, m, between)) << mail;
    std::string lines = m[1];
    // Each quoted line ends with a line break, so two of them mean two lines.
    EXPECT_EQ(2, std::count(lines.begin(), lines.end(), '\n')) << lines;
    // The text is looked for as one piece, so the two lines must follow each other in the log just
    // as they do in the mail.
    EXPECT_NE(std::string::npos, cluster.log("ScheddLog").find(lines)) << lines;
    // The spool must be readable and writable by its owner alone. If stat fails, the mode stays 0
    // from the initialisation and the comparison fails too.
    EXPECT_EQ(0600u, [&] {
        struct stat st {};
        stat(cluster.path("log/MailSpool").c_str(), &st);
        return st.st_mode & 0777;
    }());
}

// With one restart allowed per hour, the first death uses it up: the schedd comes back. The second
// falls into the same hour, so the master mails a call for help, stops the other daemons and ends
// itself.
TEST(MasterDaemons, ASecondDeathPastTheBudgetEndsTheMaster) {
    MasterCluster cluster;
    cluster.set("RESTARTS_PER_HOUR", "1");
    cluster.startMaster();
    ASSERT_TRUE(cluster.waitForDaemons({"Quend_negotiator", "Quend_schedd", "Quend_startd"}))
        << cluster.log("MasterLog");
    pid_t first = cluster.daemons()["Quend_schedd"].pid;
    ASSERT_EQ(0, kill(first, SIGUSR1));
    // The second signal has to go to the restarted schedd. The id is checked before it is used,
    // because kill with 0 would signal the test's own process group.
    pid_t second = cluster.waitForNewPid("Quend_schedd", first);
    ASSERT_NE(0, second) << cluster.log("MasterLog");
    ASSERT_EQ(0, kill(second, SIGUSR1));
    Result r = cluster.master().wait(20s);
    EXPECT_FALSE(r.timed_out);
    // Giving up is an orderly end: the exit code is 0, as after a stop that was asked for. Only
    // the log and the mail tell the two apart.
    EXPECT_EQ(0, r.exit_code) << cluster.log("MasterLog");
    EXPECT_TRUE(cluster.daemons().empty());
    std::string log = cluster.log("MasterLog");
    EXPECT_NE(std::string::npos, log.find("Quend_schedd daemon exceeded Restarts_Per_Hour")) << log;
    if (!MasterCluster::mailSpooled()) GTEST_SKIP() << "a sendmail program takes the mail here";
    std::string mail = cluster.mail();
    EXPECT_NE(std::string::npos,
              mail.find("HELP!\n\nThe Quend_master Daemon on [" + cluster.hostName() +
                        "] has exceeded 1 restarts/hour for [Quend_schedd]\nQuendar will be "
                        "terminated.\n"))
        << mail;
    // The first death had its obituary; the second, within the window, not.
    EXPECT_EQ(1, [&] {
        int n = 0;
        // Both deaths are by signal 10, so the count tells whether the second one was mailed as
        // well.
        for (size_t at = 0; (at = mail.find("died due to signal 10", at)) != std::string::npos;
             at++)
            n++;
        return n;
    }()) << mail;
}

// The configuration is changed twice under a running master, once to add a daemon and once to take
// one away. The master itself stays the same process.
TEST(MasterDaemons, SighupTakesAChangedConfiguration) {
    MasterCluster cluster;
    cluster.set("SCHEDD_RUNS_HERE", "false");
    cluster.startMaster();
    ASSERT_TRUE(cluster.waitForDaemons({"Quend_negotiator", "Quend_startd"}))
        << cluster.log("MasterLog");
    // Its signals are its own once it serves (before, SIGHUP would end it).
    ASSERT_TRUE(Cluster::waitForPort(cluster.port("STARTD_STREAM_PORT"), 20s));
    // Kept to show later that the startd was told to read its configuration again and was not
    // started anew.
    pid_t startd = cluster.daemons()["Quend_startd"].pid;
    cluster.set("SCHEDD_RUNS_HERE", "true");
    cluster.master().signal(SIGHUP);
    EXPECT_TRUE(cluster.waitForDaemons({"Quend_negotiator", "Quend_schedd", "Quend_startd"}))
        << cluster.log("MasterLog");
    // The daemons that still run here reread theirs, and keep running.
    EXPECT_TRUE(cluster.waitForLog("StartdLog", "Received SIGHUP"));
    // The log line alone would not do, since a startd could have read the signal and then been
    // replaced.
    EXPECT_EQ(startd, cluster.daemons()["Quend_startd"].pid);
    // And one the configuration no longer names is stopped.
    cluster.set("STARTD_RUNS_HERE", "false");
    cluster.master().signal(SIGHUP);
    EXPECT_TRUE(cluster.waitForDaemons({"Quend_negotiator", "Quend_schedd"}))
        << cluster.log("MasterLog");
    EXPECT_NE(std::string::npos,
              cluster.log("MasterLog").find("Received SIGHUP. Rereading configuration files..."));
    // The master must still stop in order after two changes of its set of daemons.
    EXPECT_EQ(0, cluster.stopMaster().exit_code);
}

// The jobs have to outlive all the processes that know of them. The queue is read before and after
// a full stop, and the two outputs are compared.
TEST(MasterDaemons, NoJobIsLostAcrossARestartOfTheMaster) {
    MasterCluster cluster;
    // No startd: the steps wait.
    cluster.set("STARTD_RUNS_HERE", "false");
    cluster.startMaster();
    ASSERT_TRUE(cluster.waitForDaemons({"Quend_negotiator", "Quend_schedd"}))
        << cluster.log("MasterLog");
    // The submit below needs the schedd and the query needs the negotiator, so both must listen
    // first. The same holds after the second start.
    ASSERT_TRUE(Cluster::waitForPort(cluster.port("SCHEDD_STREAM_PORT"), 10s));
    ASSERT_TRUE(Cluster::waitForPort(cluster.port("NEGOTIATOR_STREAM_PORT"), 10s));
    // Two queue statements give one job with two steps, so the test also sees whether a job comes
    // back with all of its steps.
    std::string file = job_file(cluster, "# @quend executable = /bin/true\n# @quend queue\n"
                                         "# @quend queue\n");
    Result sub = run_as(cluster, {"qdsubmit", file}, NOBODY);
    ASSERT_EQ(0, sub.exit_code) << sub.out << sub.err;
    // The exit code is kept with the text, so a query that fails after the restart cannot pass for
    // an equal one.
    auto waiting = [&] {
        Result q = run_as(cluster, {"qdq"});
        std::string out = q.out;
        return std::make_pair(q.exit_code, out);
    };
    auto before = waiting();
    ASSERT_EQ(0, before.first) << before.second;
    EXPECT_NE(std::string::npos, before.second.find("2 job step(s) in queue, 2 waiting"))
        << before.second;

    Result stopped = cluster.stopMaster();
    ASSERT_EQ(0, stopped.exit_code);
    // With no daemon left running, what the second query shows must have been read back from disk
    // and not from a process that survived.
    ASSERT_TRUE(cluster.daemons().empty());
    cluster.startMaster();
    ASSERT_TRUE(cluster.waitForDaemons({"Quend_negotiator", "Quend_schedd"}))
        << cluster.log("MasterLog");
    ASSERT_TRUE(Cluster::waitForPort(cluster.port("SCHEDD_STREAM_PORT"), 10s));
    ASSERT_TRUE(Cluster::waitForPort(cluster.port("NEGOTIATOR_STREAM_PORT"), 10s));
    auto after = waiting();
    // The whole output is compared, not just the count of 2 waiting steps, so a changed name,
    // owner or order would show as well.
    EXPECT_EQ(before, after);
}

// The idle time passes through several daemons: the keyboard daemon reads it from the device,
// reports it to the startd, and qdstatus shows it as part of the machine's status.
TEST(MasterDaemons, TheMachineStatusShowsTheKeyboardIdleTime) {
    MasterCluster cluster;
    // A device whose last access was 1000 seconds ago.
    std::string dev = cluster.path("kbd0");
    {
        int fd = open(dev.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        close(fd);
        // The first entry is the time of access and the second that of modification. Both are set
        // back, so the file shows no recent use by either.
        timespec times[2] = {{time(nullptr) - 1000, 0}, {time(nullptr) - 1000, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, dev.c_str(), times, 0));
    }
    cluster.set("KBDD_RUNS_HERE", "true");
    // The second entry is a pattern that matches nothing here; it must neither stop the daemon nor
    // spoil the value of the first.
    cluster.set("KBDD_DEVICES", dev + " " + cluster.path("no-such-device*"));
    cluster.startMaster();
    ASSERT_TRUE(
        cluster.waitForDaemons({"Quend_negotiator", "Quend_schedd", "Quend_startd", "Quend_kbdd"}))
        << cluster.log("MasterLog");
    // Before the keyboard daemon reports, the status would not hold the idle time taken from the
    // device.
    ASSERT_TRUE(cluster.waitForLog("KbddLog", "Reporting to the startd.", 20s))
        << cluster.log("KbddLog");
    ASSERT_TRUE(Cluster::waitForPort(cluster.port("NEGOTIATOR_STREAM_PORT"), 20s));
    Result st = run_as(cluster, {"qdstatus", "-l"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(st.out, m, std::regex("KeyboardIdle += (\\d+)"))) << st.out;
    int idle = std::stoi(m[1]);
    // The idle time grows while the daemons start: read 12 seconds after the file was made, it is
    // 1012. The upper bound leaves 100 seconds for that and still rules out a value from another
    // source.
    EXPECT_GE(idle, 1000);
    EXPECT_LT(idle, 1100);
}

} // namespace

namespace {

// SIGINT replaces all the daemons but not the master, unlike SIGHUP, which lets the ones still
// configured run on.
TEST(MasterDaemons, SigintRestartsEveryDaemonAndTheMasterStays) {
    MasterCluster cluster;
    cluster.startMaster();
    ASSERT_TRUE(cluster.waitForDaemons({"Quend_negotiator", "Quend_schedd", "Quend_startd"}))
        << cluster.log("MasterLog");
    // A copy taken before the signal; each daemon in it must later be found under another process
    // id.
    auto before = cluster.daemons();
    cluster.master().signal(SIGINT);
    for (auto& [name, seen] : before)
        EXPECT_NE(0, cluster.waitForNewPid(name, seen.pid)) << name << cluster.log("MasterLog");
    EXPECT_TRUE(cluster.master().running());
    std::string log = cluster.log("MasterLog");
    EXPECT_NE(std::string::npos, log.find("Received SIGINT. Killing and restarting all daemons..."))
        << log;
    // Stopped by the master, not dead: no death is reported.
    EXPECT_EQ(std::string::npos, log.find("attempting to restart")) << log;
    EXPECT_EQ(0, cluster.stopMaster().exit_code);
}

} // namespace

namespace {

// One int answered to a request of code with an empty body.
struct IntAnswer : OutboundTransAction {
    // The code is the number of the transaction in the master's table; nothing else is set, as the
    // requests sent with it have no body.
    explicit IntAnswer(int code) : OutboundTransAction(code, QD_STREAM_SOCKET) {}
    void do_command() override {
        NetStream* s = dynamic_cast<NetStream*>(stream);
        // The order is fixed by the protocol: the end of the record sends the empty request,
        // decode turns the stream to reading, and route then takes the int. The first step that
        // fails ends the chain, and status becomes 0, as it does when the stream is no NetStream.
        status = s && s->endofrecord(TRUE) && s->decode() && s->route(answer) ? 1 : 0;
    }
    // The start value differs from -1, the answer the test expects, so a request that got no
    // answer cannot pass for one that did.
    int answer = -99;
};

// The test sends transactions straight to the master's port: two that are answered with a failure
// because there is no database, and one whose connection is closed.
TEST(MasterDaemons, TheListenerServesTheTableOfTheMaster) {
    MasterCluster cluster;
    cluster.startMaster();
    ASSERT_TRUE(cluster.waitForDaemons({"Quend_negotiator", "Quend_schedd", "Quend_startd"}))
        << cluster.log("MasterLog");
    ASSERT_TRUE(Cluster::waitForPort(cluster.port("MASTER_STREAM_PORT"), 10s));
    ClusterConfig cfg(cluster);
    // The machines known to this process are brought in line with the configuration just loaded;
    // the lookup that follows depends on it.
    QdMachine::update(QdNetProcess::theConfig);
    QdMachine* m = Machine::find_machine(cluster.hostName().c_str());
    ASSERT_NE(nullptr, m);
    // The configuration statistics and the raw configuration: not from a
    // database here.
    for (int code : {13, 79}) {
        IntAnswer t(code);
        string why;
        // The sending itself succeeds; it is the answer that says no. The two are checked apart,
        // since -1 is a reply of the master and not a fault of the connection.
        EXPECT_TRUE(m->sendTransaction(QD_MASTER_STREAM_PORT, &t, why)) << code << why.data();
        EXPECT_EQ(-1, t.answer) << code;
    }
    EXPECT_TRUE(cluster.waitForLog("MasterLog", "Quendar is not configured to use a database."));
    // A handler of later work closes the connection without an answer.
    IntAnswer control(102);
    string why;
    // With the connection closed, there is no int to read, so the command ends with status 0 and
    // the sending counts as failed.
    EXPECT_FALSE(m->sendTransaction(QD_MASTER_STREAM_PORT, &control, why));
    EXPECT_TRUE(cluster.waitForLog("MasterLog", "Transaction 102 from"));
    // A stop in good order shows that none of these requests has harmed the master.
    EXPECT_EQ(0, cluster.stopMaster().exit_code);
}

} // namespace
