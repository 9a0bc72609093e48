// What the reservation commands make of their command lines: the messages,
// usage lines and exit statuses of each refusal, against a running
// Quend_negotiator; nothing refused on the command line reaches it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReservationCluster.h"

namespace {

using qdtest::Args;
using qdtest::next_year;
using qdtest::Reservations;
using qdtest::Result;

// The text ends in a newline, so a row can append it straight after a message line. Rows expect it
// alone with status 0 for -? and alone with status 1 for an unknown option, a stray word or a bad
// value such as "-d x". It is matched character by character, so a change to the command's usage
// line must be made here too.
const std::string MK_USAGE =
    "Usage: qdmkres { -? | -H | -v | [ -q ] -t start_time -d duration { -n number_of_nodes | -h "
    "free | -h hostlist | -j jobstep | -f job_command_file | -c number_of_cs_cnodes | -F "
    "host_file } [ -U userlist ] [ -G grouplist ] [ -s { yes | no } ] [ -i { yes | no } ] [ -g "
    "group ] [ -m binding_method ] [ -e expiration ] }\n";
// Expected alone, with no message before it, for -?, an unknown option, a stray word and a -b
// followed by three words.
const std::string Q_USAGE =
    "Usage: qdqres { -? | -H | -v | -W | [ -l | -r ] [ -s ] [ [ -u userlist ] [ -g grouplist ] "
    "[ -h all | -h hostlist ] [ -B all | -B base_partition_list ] [ -b begin_time ] [ -e "
    "end_time ] | -R reservationlist ] }\n";
// Expected alone, besides -?, for no arguments at all, for -q alone, for a second -R and for a
// host given after "-R all".
const std::string RM_USAGE =
    "Usage: qdrmres { -? | -H | -v | [ -q ] [ -b begin_time ] [ -e end_time ] { [ -u userlist ] "
    "[ -g grouplist ] [ -h all | -h hostlist ] [ -B all | -B base_partition_list ] | -R { all | "
    "reservationlist ] } }\n";
// Expected with status 0 in two cases: for -?, and for -R without any change to make.
// SignedChanges also looks for it in front of the central manager's refusal.
const std::string CH_USAGE =
    "Usage: qdchres { -? | -H | -v | [ -q ] [ -t [ + | - ] start_time ] [ -d [ + | - ] duration "
    "] [ -n [ + | - ] number_of_nodes | -h free | -h [ + | - ] hostlist | -j jobstep | -f "
    "job_command_file | -c number_of_cs_cnodes | -F host_file ] [ -U [ + | - ] userlist ] [ -G "
    "[ + | - ] grouplist ] [ -s { yes | no } ] [ -i { yes | no } ] [ -u user ] [ -g group ] [ -m "
    "binding_method ] [ -o ] [ -e expiration ] -R reservation }\n";

// Begins with the colon because each row puts the program name in front: qdmkres and qdchres print
// the same text. It ends in a newline, so the usage line follows directly.
const std::string START =
    ": 2512-846 Either the start time was not specified or the time format is not valid.\n"
    "     For a one-time reservation, the start time must be specified using the format:\n"
    "     [mm/dd[/[cc]yy] ]HH:MM.\n"
    "\n"
    "     For a recurring reservation, the start time must be specified\n"
    "     using the crontab format of 'minute hour day_of_month month day_of_week'.\n";
// Shared by the qdqres and qdrmres rows, which put the program name in front. The doubled blanks
// are part of the text, since these rows compare the whole output.
const std::string TIME_891 =
    ": 2512-891  The time must be specified using the format:  [mm/dd[/[cc]yy] ]HH:MM.\n";

// One command line and what it must give. It stays an aggregate so that the tables can be written
// as brace lists in member order: words, status, text and, where needed, true for a partial match.
struct Case {
    // The words after the program name, one element for each argument. "0 10 * * *" as one element
    // is a schedule, while the same characters in five elements are five arguments.
    Args args;
    // The exit status is compared in partial rows as well as exact ones: 0 for help and accepted
    // requests, 1 for refusals, whether by the command or by the central manager.
    int status;
    std::string out; // exactly, or where find, a part of it
    // Left out in most rows, which then compare the whole output. A row that sets it needs a
    // non-empty text, because an empty one is found in any output and would check nothing.
    bool find = false;
};

// Adds the table runner to the cluster fixture. The run, make and cluster_ that the tests use come
// from the base class.
class ReservationArgs : public Reservations {
  protected:
    // Runs each row as a separate command and then asks qdqres whether anything was reserved.
    // Every row must therefore leave no reservation behind, and none may exist when check is
    // called. A test that wants to make one does so after check or without it.
    void check(const std::string& program, const std::vector<Case>& cases) {
        // The expectations in the loop are not fatal, so one wrong row does not hide the results
        // of those after it.
        for (const Case& c : cases) {
            Result r = run(program, c.args);
            // Rebuilds the command line to name the failing row. Words are joined by blanks
            // without quotes, so a schedule given as one word and one split over five read alike
            // here; look at the table to tell them apart.
            std::string line = program;
            for (const std::string& a : c.args)
                line += " " + a;
            // Status and text are checked independently, so a right message with a wrong status
            // still fails. r.err is only printed here to help with a failure; it is not compared.
            EXPECT_EQ(c.status, r.exit_code) << line << "\n" << r.out << r.err;
            // A partial row leaves the rest of the output unchecked. An exact row also fails on an
            // extra or missing line, which is how the tables tell a message with the usage line
            // from the same message without it.
            if (c.find)
                EXPECT_NE(std::string::npos, r.out.find(c.out)) << line << "\n" << r.out;
            else
                EXPECT_EQ(c.out, r.out) << line;
        }
        // This catches a command that printed its refusal and made a reservation all the same. It
        // runs once after all rows, so a failure here does not tell which row was at fault.
        EXPECT_EQ("qdqres: There is currently no reservation status to report.\n",
                  run("qdqres", {}).out);
    }
};

// The rows also fix which complaint comes first. With no arguments the missing start is reported,
// not the missing nodes, yet "-n 2 -n 3" reports the conflict although no start is given. Whether
// the usage follows matters too: "-d 0" gives message 2512-847 alone, while leaving out -d gives
// the same message and the usage.
TEST_F(ReservationArgs, Qdmkres) {
    // T is a start the command accepts, so a row using it is refused for its other options. M is a
    // std::string because the rows join it to literals with +, which two bare literals do not
    // allow.
    const std::string T = next_year(), M = "qdmkres";
    // Most rows stop at the command line. "10:99", the job step a.1.0 and the host file that does
    // not exist end instead in an error named by qd_make_reservation(), and the two rows given in
    // full show no usage line after it.
    check(M,
          {
              {{"-?"}, 0, MK_USAGE},
              {{}, 1, M + START + MK_USAGE},
              {{"-d", "30", "-n", "1"}, 1, M + START + MK_USAGE},
              {{"-t", T, "-d", "30"},
               1,
               M +
                   ": 2512-875 The method for reserving nodes and the associated data must be "
                   "specified using one of the following options: -j, -n, -h, -f, -c, -F.\n" +
                   MK_USAGE},
              {{"-t", T, "-d", "30", "-n", "3", "-h", "node1"},
               1,
               M +
                   ": 2512-039 The -h option is not compatible with any of the following "
                   "options: -n, -j, -f, -c, -F.\n" +
                   MK_USAGE},
              {{"-n", "2", "-n", "3"},
               1,
               M +
                   ": 2512-039 The -n option is not compatible with any of the following "
                   "options: -h, -j, -f -c, -F.\n" +
                   MK_USAGE},
              {{"-t", T, "-d", "30", "-n", "0"},
               1,
               M + ": 2512-852 The minimum number of nodes that may be reserved is 1.\n"},
              {{"-t", T, "-d", "0", "-n", "1"},
               1,
               M + ": 2512-847 Duration of at least 1 minutes must be specified.\n"},
              {{"-t", T, "-n", "1"},
               1,
               M + ": 2512-847 Duration of at least 1 minutes must be specified.\n" + MK_USAGE},
              {{"-t", T, "-d", "x", "-n", "1"}, 1, MK_USAGE},
              {{"-t", T, "-n", "1", "-d"},
               1,
               M +
                   ": 2512-872 The argument for the -d option is missing or missing a "
                   "blank.\n" +
                   MK_USAGE},
              {{"-t", T, "-d", "30", "-n", "1", "-e", T},
               1,
               M +
                   ": 2512-777 The expiration time cannot be set for a one-time "
                   "reservation.\n" +
                   MK_USAGE},
              {{"-t", T, "-d", "30", "-n", "1", "-T", "x"},
               1,
               M + ": 2512-416 The -T option must be specified with the -P option.\n" + MK_USAGE},
              {{"-t", T, "-d", "30", "-j", "a.1.0", "-P"},
               1,
               M + ": 2512-038 The -P option and the -f or -j option are not compatible.\n" +
                   MK_USAGE},
              {{"-t", "0 10 * * *", "-d", "30", "-n", "1", "-P"},
               1,
               M + ": 2512-038 The -P option and the recurring option are not compatible.\n" +
                   MK_USAGE},
              {{"-t", T, "-d", "30", "-n", "1", "-m", "hard"},
               1,
               M + ": 2512-895 The binding method must be soft or firm.\n" + MK_USAGE},
              {{"-t", T, "-d", "30", "-n", "1", "-s", "maybe"}, 1, MK_USAGE},
              {{"-t", T, "-d", "30", "-n", "1", "-s"},
               1,
               M +
                   ": 2512-872 The argument for the -s option is missing or missing a "
                   "blank.\n" +
                   MK_USAGE},
              {{"-t", T, "-d", "30", "-n", "1", "word"}, 1, MK_USAGE},
              {{"-t", T, "-d", "30", "-n", "1", "-z"}, 1, MK_USAGE},
              {{"-t", "06/15", "10:00", "x", "-d", "30", "-n", "1"}, 1, M + START + MK_USAGE},
              {{"-t", "10:99", "-d", "30", "-n", "1"},
               1,
               "qdmkres: \"10:99\" is no start time.\n"
               "qdmkres: 2512-876 The reservation has not been created. qd_make_reservation() "
               "returns QD_RES_BAD_ARGUMENT.\n"},
              // A schedule is one word; split over words it is no start.
              {{"-t", "0", "10", "*", "*", "*", "-d", "30", "-n", "1"}, 1, M + START + MK_USAGE},
              {{"-t", "0 10 * * * 06/15", "-d", "30", "-n", "1"}, 1, M + START + MK_USAGE},
              {{"-t", "0 10 * * 1", "x", "-d", "30", "-n", "1"}, 1, M + START + MK_USAGE},
              {{"-t", "0 10 * * * " + next_year("11:00"), "-d", "30", "-n", "1"},
               1,
               M +
                   ": 2512-778 The start time specified for the first occurrence of a "
                   "reservation does not correspond to a time that the reservation is to "
                   "occur.\n" +
                   MK_USAGE},
              // Accepted; the central manager refuses an expiration before
              // the first occurrence.
              {{"-t", "0 10 * * *", "-d", "30", "-n", "1", "-e", "00:00"},
               1,
               "qdmkres: The reservation expires before its first occurrence.\n",
               true},
              {{"-t", T, "-d", "30", "-h"},
               1,
               M +
                   ": 2512-250 No hostlist was specified. A hostlist is required with the -h "
                   "option.\n" +
                   MK_USAGE},
              {{"-t", T, "-d", "30", "-n", "1", "-U"},
               1,
               M +
                   ": 2512-848 No userlist was specified. A userlist is required with the -U "
                   "option.\n" +
                   MK_USAGE},
              {{"-t", T, "-d", "30", "-n", "1", "-G"},
               1,
               M +
                   ": 2512-848 No grouplist was specified. grouplist is required with the -G "
                   "option.\n" +
                   MK_USAGE},
              {{"-t", T, "-d", "30", "-j"},
               1,
               M +
                   ": 2512-848 No jobstep was specified. A jobstep is required with the -j "
                   "option.\n" +
                   MK_USAGE},
              {{"-t", T, "-d", "30", "-j", "a.1.0"},
               1,
               "qdmkres: There is no job step a.1.0.\nqdmkres: 2512-876 The reservation has "
               "not been created. qd_make_reservation() returns QD_RES_NOT_FOUND.\n"},
              {{"-t", T, "-d", "30", "-F", "/nonexistent/hosts"},
               1,
               "returns QD_RES_BAD_ARGUMENT.\n",
               true},
          });
    // -q and any case of yes and soft.
    Result r = run(M, {"-q", "-t", T, "-d", "30", "-n", "1", "-s", "YeS", "-m", "SoFt"});
    // This run makes a reservation, so it has to come after check, whose last step expects none.
    // The table has the counterparts: "-s maybe" and "-m hard" are refused with status 1.
    EXPECT_EQ(0, r.exit_code) << r.out;
    // With -q even the line that reports the new reservation is left out.
    EXPECT_EQ("", r.out);
}

// For -l and -r the message names whichever option came second, so both orders have a row with
// different text. For -h and -B it names -B in either order. With -R, a begin time alone or one
// after the end time is refused; without -R the same reversed pair is accepted and gives an
// ordinary empty listing.
TEST_F(ReservationArgs, Qdqres) {
    // LATER is T's counterpart at 11:00, so "-b LATER -e T" is a range that ends before it begins,
    // made of two times that are each valid.
    const std::string T = next_year(), LATER = next_year("11:00"), Q = "qdqres";
    // One text for both orders of the two options. The program name and the usage are added in the
    // rows.
    const std::string INCOMPATIBLE = ": 2512-039 The -B option is not compatible with any of "
                                     "the following options: -h.\n";
    // The rows with status 0 that expect the "no reservation" line rely on an empty cluster, just
    // as the last step of check does.
    check(Q, {
                 {{"-?"}, 0, Q_USAGE},
                 {{"-l", "-r"},
                  1,
                  Q + ": 2512-038 The -r option and the -l option are not compatible.\n" + Q_USAGE},
                 {{"-r", "-l"},
                  1,
                  Q + ": 2512-038 The -l option and the -r option are not compatible.\n" + Q_USAGE},
                 {{"-h", "a", "-B", "b"}, 1, Q + INCOMPATIBLE + Q_USAGE},
                 {{"-B", "b", "-h", "a"}, 1, Q + INCOMPATIBLE + Q_USAGE},
                 {{"-R", "1", "-u", "root"},
                  1,
                  Q +
                      ": 2512-039 The -R option is not compatible with any of the following "
                      "options: -u, -g, -h, -B, -b, -e.\n" +
                      Q_USAGE},
                 {{"-R", "1", "-b", T}, 1, Q + TIME_891 + Q_USAGE},
                 {{"-R", "1", "-b", LATER, "-e", T}, 1, Q + TIME_891 + Q_USAGE},
                 {{"-R", "1.r.3", "-e", T},
                  1,
                  Q + ": 2512-252 Encountered one or more errors while processing the list of "
                      "reservation IDs.\n"},
                 {{"-b", "06/15", "10:00", "x"}, 1, Q_USAGE},
                 {{"-b"}, 1, Q + TIME_891 + Q_USAGE},
                 {{"-b", "25:00"}, 1, Q + TIME_891 + Q_USAGE},
                 {{"-u"},
                  1,
                  Q +
                      ": 2512-251 No userlist was specified. A userlist is required with the -u "
                      "option.\n" +
                      Q_USAGE},
                 {{"-g"},
                  1,
                  Q +
                      ": 2512-848 No grouplist was specified. grouplist is required with the -g "
                      "option.\n" +
                      Q_USAGE},
                 {{"-h"},
                  1,
                  Q +
                      ": 2512-250 No hostlist was specified. A hostlist is required with the -h "
                      "option.\n" +
                      Q_USAGE},
                 {{"-B"},
                  1,
                  Q +
                      ": 2512-877 A base_partition_list was not specified. A "
                      "base_partition_list is required with the -B option.\n" +
                      Q_USAGE},
                 {{"-R"},
                  1,
                  Q +
                      ": 2512-848 No reservationlist was specified. A reservationlist is "
                      "required with the -R option.\n" +
                      Q_USAGE},
                 {{"-R", "host.x"},
                  1,
                  Q + ": 2512-870 Encountered one or more errors while processing the list of "
                      "reservation IDs.\n"},
                 {{"-z"}, 1, Q_USAGE},
                 {{"word"}, 1, Q_USAGE},
                 // Without -R the times are not compared.
                 {{"-b", LATER, "-e", T},
                  0,
                  "qdqres: There is currently no reservation status to report.\n"},
                 {{"-B", "all", "-u", "root"},
                  0,
                  "qdqres: There is currently no reservation status to report.\n"},
             });
}

// A begin time needs a later end time: -b alone, equal times and a reversed pair are all refused.
// An end time alone is accepted, and the request then fails only because nothing is selected. With
// no arguments the command prints its usage and removes nothing; removing everything takes "-R
// all".
TEST_F(ReservationArgs, Qdrmres) {
    // T to LATER is a valid range. The rows that join it with -R are therefore refused for the
    // combination and not for the times.
    const std::string T = next_year(), LATER = next_year("11:00"), RM = "qdrmres";
    // Expected for the malformed "bad!" and also for "1.r.3" together with a time range, in either
    // order. The same "1.r.3" without times passes the command line and gets the central manager's
    // answer.
    const std::string ID_885 = ": 2512-885 The ID of an existing reservation to which job steps "
                               "are bound must be in the format [host.]rid[r[.oid]].\n";
    // The same wording as in the qdqres test, kept separately there, so a change to the shared
    // message has to be made in both.
    const std::string INCOMPATIBLE = ": 2512-039 The -B option is not compatible with any of "
                                     "the following options: -h.\n";
    // The last three rows get past the command line and fail because no reservation exists. If one
    // were left on the cluster, "-R all" could find something to remove and the row would no
    // longer hold.
    check(RM, {
                  {{"-?"}, 0, RM_USAGE},
                  {{}, 1, RM_USAGE},
                  {{"-q"}, 1, RM_USAGE},
                  {{"-b", T}, 1, RM + TIME_891 + RM_USAGE},
                  {{"-b", T, "-e", T}, 1, RM + TIME_891 + RM_USAGE},
                  {{"-b", LATER, "-e", T}, 1, RM + TIME_891 + RM_USAGE},
                  {{"-e", "10"}, 1, RM + TIME_891 + RM_USAGE},
                  {{"-e", "06/15", "10:00", "x"}, 1, RM + TIME_891 + RM_USAGE},
                  {{"-R", "all", "host1"}, 1, RM_USAGE},
                  {{"-R", "1", "-R", "2"}, 1, RM_USAGE},
                  {{"-B", "bp1", "-h", "all"}, 1, RM + INCOMPATIBLE + RM_USAGE},
                  {{"-h", "all", "-B", "bp1"}, 1, RM + INCOMPATIBLE + RM_USAGE},
                  {{"-R", "1.r.3", "-b", T, "-e", LATER}, 1, RM + ID_885 + RM_USAGE},
                  {{"-b", T, "-e", LATER, "-R", "1.r.3"}, 1, RM + ID_885 + RM_USAGE},
                  {{"-R", "bad!"}, 1, RM + ID_885 + RM_USAGE},
                  {{"-R"},
                   1,
                   RM +
                       ": 2512-848 No reservationlist was specified. reservationlist is required "
                       "with the -R option.\n" +
                       RM_USAGE},
                  {{"-u"},
                   1,
                   RM +
                       ": 2512-848 No userlist was specified. userlist is required with the -u "
                       "option.\n" +
                       RM_USAGE},
                  {{"-h"},
                   1,
                   RM +
                       ": 2512-250 No hostlist was specified. A hostlist is required with the -h "
                       "option.\n" +
                       RM_USAGE},
                  {{"-B"},
                   1,
                   RM +
                       ": 2512-877 A base_partition_list was not specified. A "
                       "base_partition_list is required with the -B option.\n" +
                       RM_USAGE},
                  {{"-z"}, 1, RM_USAGE},
                  // Accepted, and then the central manager's answer.
                  {{"-R", "1.r.3"}, 1, "returns QD_RES_NOT_FOUND.\n", true},
                  {{"-e", T},
                   1,
                   "qdrmres: No reservation was selected.\nqdrmres: 2512-867 Unable to complete "
                   "the request. qd_remove_reservation() returns QD_RES_NOT_FOUND.\n"},
                  {{"-R", "all"}, 1, "returns QD_RES_NOT_FOUND.\n", true},
              });
}

// A missing -R is reported even when the other options are good, as "-s yes" shows. An option that
// lacks its value or has one too many mostly gives the usage alone: "-d +" has a sign without a
// number, "-d 30 40" a word too many. A sign with no name after it, in -h or -U, gives a list
// error without the usage.
TEST_F(ReservationArgs, Qdchres) {
    const std::string CH = "qdchres";
    // Unlike START, this already contains the program name, so its rows add only the usage.
    const std::string NO_ID = CH + ": 2512-869 2512-869 Reservation ID is required.\n";
    // No reservation 1 exists. The rows that name it are refused for their options before that
    // matters, while the rows for 99 have good options and so show the answer for an unknown
    // reservation.
    check(CH, {
                  {{"-?"}, 0, CH_USAGE},
                  {{"-R", "1"}, 0, CH_USAGE},
                  {{}, 1, NO_ID + CH_USAGE},
                  {{"-s", "yes"}, 1, NO_ID + CH_USAGE},
                  {{"-n", "4", "-c", "8", "-R", "1"},
                   1,
                   CH +
                       ": 2512-039 The -c option is not compatible with any of the following "
                       "options: -n, -h, -j, -f, -F.\n" +
                       CH_USAGE},
                  {{"-h", "+", "-R", "1"},
                   1,
                   CH + ": 2512-262 Encountered one or more errors while processing the list of "
                        "host names.\n"},
                  // The first word of -h may begin with a sign: "-R" would be a
                  // host to remove.
                  {{"-R", "1", "-h"},
                   1,
                   CH +
                       ": 2512-250 No hostlist was specified. A hostlist is required with the -h "
                       "option.\n" +
                       CH_USAGE},
                  {{"-d", "x", "-R", "1"}, 1, CH_USAGE},
                  {{"-d", "30", "40", "-R", "1"}, 1, CH_USAGE},
                  {{"-d", "+", "-R", "1"}, 1, CH_USAGE},
                  {{"-s", "maybe", "-R", "1"}, 1, CH_USAGE},
                  {{"-m", "hard", "-R", "1"},
                   1,
                   CH + ": 2512-895 The binding method must be soft or firm.\n" + CH_USAGE},
                  {{"-t", "-R", "1"}, 1, CH_USAGE},
                  {{"-t", "06/15", "10:00", "x", "-R", "1"}, 1, CH + START + CH_USAGE},
                  {{"-t", "0 10 * * * 06/15", "-R", "1"}, 1, CH + START + CH_USAGE},
                  {{"-e", "06/15", "10:00", "x", "-R", "1"}, 1, CH_USAGE},
                  {{"-R", "1", "-U", "-"},
                   1,
                   CH + ": 2512-263 Encountered one or more errors while processing the list of "
                        "user names.\n"},
                  {{"-u", "-R", "1"}, 1, CH_USAGE},
                  {{"-F"},
                   1,
                   CH +
                       ": 2512-848 No host_file was specified. A host_file is required with the "
                       "-F option.\n" +
                       CH_USAGE},
                  {{"-R"},
                   1,
                   CH +
                       ": 2512-848 No reservation was specified. reservation is required with "
                       "the -R option.\n" +
                       CH_USAGE},
                  {{"-z", "-R", "1"}, 1, CH_USAGE},
                  {{"-o", "-m", "soft", "-R", "1"},
                   1,
                   CH + ": 2512-868 Incompatible options specified.\n",
                   true},
                  {{"-d", "30", "-R", "99"}, 1, "returns QD_RES_NOT_FOUND.\n", true},
                  {{"-t", "0 10 * * *", "-R", "99"}, 1, "returns QD_RES_NOT_FOUND.\n", true},
              });
}

// Signed numbers and lists reach the central manager as the changes the
// signs choose; a change it cannot make (-18) prints the usage as well.
// The help paragraphs as the commands' help gives them: the option's
// heading and text aligned, the reservation identifier explained.
TEST_F(ReservationArgs, HelpParagraphs) {
    // Ends without a newline so that a row can close the paragraph with a blank line or continue
    // it with OID. The column alignment is part of what is matched.
    const std::string ID =
        "     host - Is the name of the schedd machine to which the reservation\n"
        "            was submitted. The default is the local machine.\n"
        "     rid  - Is the ID assigned to the reservation when it was created.\n"
        "            A reservation ID is required.\n"
        "     r    - Indicates that this is a reservation ID. Optional.";
    // Begins with the newline that ends the last line of ID. Only the qdrmres row appends it: the
    // qdqres and qdchres rows expect a blank line right after the "r" entry, so an "oid" entry
    // there would fail them.
    const std::string OID = "\n     oid  - Is the occurrence of a recurring reservation. Optional.";
    // Option paragraphs start with a newline, which ties the heading to the start of a line, and
    // end with a blank line, so text added at the end of a paragraph is noticed.
    struct Help {
        std::string program, part;
    } cases[] = {
        {"qdqres", "\n -l  Specifies that a long listing be generated for each\n     reservation "
                   "to be queried.\n\n"},
        {"qdqres", "\n -r  Specifies raw mode for output. Each reservation will occupy\n     one "
                   "line with the output fields separated by an exclamation point(!).\n\n"},
        {"qdqres", "\n -s  Specifies that short hostnames will be used in the output\n     of "
                   "machine names.\n\n"},
        {"qdqres", ID + "\n\n"},
        {"qdrmres", ID + OID + "\n\n"},
        {"qdchres", "[host.]rid[.r], where:\n" + ID + "\n\n"},
    };
    // Each row runs its command again, so qdqres prints its help four times, and each failure
    // shows the full help it was looked for in.
    for (const Help& h : cases) {
        Result r = run(h.program, {"-H"});
        EXPECT_EQ(0, r.exit_code) << h.program;
        // Only the paragraph is looked for; the rest of the help text may change without failing
        // this test.
        EXPECT_NE(std::string::npos, r.out.find(h.part)) << h.program << "\n" << r.out;
    }
}

// One reservation is taken through a series of changes, so the order matters: each step starts
// from what the one before left. Here the signs are separate words as well as joined to a name.
TEST_F(ReservationArgs, SignedChanges) {
    // Starts at 45 minutes on the cluster's own machine, which makes it a reservation of one node.
    std::string id = make({"-t", next_year(), "-d", "45", "-h", cluster_.hostName()});
    // The "-" stands as its own word before the number and subtracts: 45 - 30 leaves 15 minutes.
    // The -n has no sign, so it gives the node count itself, which is 1 already.
    Result r = run("qdchres", {"-d", "-", "30", "-n", "1", "-R", id});
    EXPECT_EQ(0, r.exit_code) << r.out;
    r = run("qdqres", {"-R", id});
    // The table row shows the start unchanged, the duration of 15 and 1 node. The newline in the
    // text makes the node count the last column, so 1 cannot match the beginning of a longer
    // number.
    EXPECT_NE(std::string::npos, r.out.find(" 6/15 10:00       15      1\n")) << r.out;
    // Taking away the only machine would leave the reservation without nodes, and the request is
    // refused. The option is well formed, so this refusal does not come from the command line
    // check.
    r = run("qdchres", {"-h", "-", cluster_.hostName(), "-R", id});
    EXPECT_EQ(1, r.exit_code);
    // The order is the reverse of the command line refusals: the usage comes first and the message
    // after it.
    EXPECT_NE(std::string::npos,
              r.out.find(CH_USAGE + "qdchres: 2512-867 Unable to complete the request. "
                                    "qd_change_reservation() returns QD_RES_BAD_CHANGE.\n"))
        << r.out;
    // Adding the machine the reservation was made with is accepted, not reported as a duplicate.
    // The sign is a separate word for -h and joined to the first name for -U, where a second name
    // follows without one. Only acceptance is checked, not the resulting lists.
    r = run("qdchres", {"-h", "+", cluster_.hostName(), "-U", "+alice", "bob", "-R", id});
    EXPECT_EQ(0, r.exit_code) << r.out;
}

} // namespace
