#include "core/LocalMailer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/Config.h"
#include "core/Process.h"
#include "support/BuildSettings.h"
#include "support/Event.h"
#include "support/ProcessMgr.h"

// A header value keeps to one line: a recipient or subject with a line end
// in it would add headers or recipients of its own.
static std::string one_line(const std::string& s) {
    std::string out;
    for (char c : s)
        out += (c == '\n' || c == '\r') ? ' ' : c;
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

void LocalMailer::initialize(const string& to, const string& cc, const string& subject) {
    to_ = one_line(to.data());
    cc_ = one_line(cc.data());
    subject_ = one_line(subject.data());
    body_.clear();
}

void LocalMailer::append_line(const char* format, ...) {
    char buf[8192 + 64];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return;
    if ((size_t)n < sizeof buf) {
        body_.append(buf, (size_t)n);
        return;
    }
    std::string big((size_t)n + 1, '\0');
    va_start(ap, format);
    std::vsnprintf(big.data(), big.size(), format, ap);
    va_end(ap);
    big.pop_back();
    body_ += big;
}

std::string LocalMailer::composed() const {
    // The recipients as addresses separated by commas.
    auto addresses = [](const std::string& names) {
        std::string out;
        size_t i = 0;
        while (i < names.size()) {
            size_t j = names.find(' ', i);
            if (j == std::string::npos) j = names.size();
            if (j > i) out += (out.empty() ? "" : ", ") + names.substr(i, j - i);
            i = j + 1;
        }
        return out;
    };
    std::string m = "To: " + addresses(to_) + "\n";
    if (!cc_.empty()) m += "Cc: " + addresses(cc_) + "\n";
    m += "Subject: " + subject_ + "\n\n" + body_;
    if (m.back() != '\n') m += '\n';
    return m;
}

std::string LocalMailer::spoolPath() {
    QdConfig* c = QdNetProcess::theConfig;
    if (!c || c->cluster()->logDirectory().empty()) return "";
    return std::string(c->cluster()->logDirectory().data()) + "/MailSpool";
}

static int write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += (size_t)n;
    }
    return 0;
}

// How long a sendmail may take to read the message and end: the master may
// send while it holds its configuration for a takeover.
static const int SENDMAIL_TIMEOUT_MS = 60000;

// Writes text to a non-blocking descriptor until deadline.
static int write_until(int fd, const std::string& text,
                       std::chrono::steady_clock::time_point deadline) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno != EAGAIN) return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        struct pollfd p = {fd, POLLOUT, 0};
        if (left <= 0 || poll(&p, 1, (int)left) <= 0) return -1;
    }
    return 0;
}

namespace {
// sendmail gets a fixed environment, not its caller's.
class SendmailProcess : public Process {
  public:
    // A group of its own, so that what it started ends with it.
    int initialize() override { return setpgid(0, 0); }
    int execIt() override {
        char* const envp[] = {(char*)"PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};
        return execve(QD_SENDMAIL_PATH, execArgv(), envp);
    }
};
} // namespace

// The sendmail program, run directly with the message on its standard
// input; one that does not end in time is killed.
static int pipe_to_sendmail(const std::string& msg) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int fds[3] = {p[0], null, null};
    char* const argv[] = {(char*)"sendmail", (char*)"-oi", (char*)"-t", nullptr};
    Process::manager->init();
    SendmailProcess child;
    Event ended;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(SENDMAIL_TIMEOUT_MS);
    int pid = child.spawnv(&ended, -1, fds, QD_SENDMAIL_PATH, argv);
    close(p[0]);
    if (null >= 0) close(null);
    if (pid < 0) {
        close(p[1]);
        return -1;
    }
    fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK);
    // A sendmail that ends early must not end this process by SIGPIPE.
    int rc = write_until(p[1], msg, deadline);
    close(p[1]);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    int st = 0;
    if (!ended.wait(left > 0 ? (int)left : 0, &st)) {
        kill(-pid, SIGKILL);
        ended.wait();
        return -1;
    }
    return rc == 0 && WIFEXITED(st) && WEXITSTATUS(st) == 0 ? 0 : -1;
}

static int append_to_spool(const std::string& path, const std::string& msg) {
    if (path.empty()) return -1;
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    flock(fd, LOCK_EX);
    time_t now = time(nullptr);
    char date[64];
    struct tm tm;
    strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y", localtime_r(&now, &tm));
    // A body line that begins "From " would start a message of its own.
    std::string quoted;
    size_t i = 0;
    while (i < msg.size()) {
        size_t j = msg.find('\n', i);
        if (j == std::string::npos) j = msg.size() - 1;
        if (msg.compare(i, 5, "From ") == 0) quoted += '>';
        quoted.append(msg, i, j - i + 1);
        i = j + 1;
    }
    int rc = write_all(fd, std::string("From Quendar ") + date + "\n" + quoted + "\n");
    close(fd);
    return rc;
}

int LocalMailer::send() {
    if (to_.empty() && cc_.empty()) return -1;
    std::string msg = composed();
    if (access(QD_SENDMAIL_PATH, X_OK) == 0) return pipe_to_sendmail(msg);
    return append_to_spool(spoolPath(), msg);
}
