#include "core/LocalMailer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/Config.h"
#include "core/Process.h"
#include "support/BuildSettings.h"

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

// The sendmail program, run directly with the message on its standard input.
static int pipe_to_sendmail(const std::string& msg) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(p[0]);
        close(p[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(p[0], 0);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        char* const argv[] = {(char*)"sendmail", (char*)"-oi", (char*)"-t", nullptr};
        char* const envp[] = {(char*)"PATH=/usr/sbin:/usr/bin:/sbin:/bin", nullptr};
        execve(QD_SENDMAIL_PATH, argv, envp);
        _exit(127);
    }
    close(p[0]);
    // A sendmail that ends early must not end this process by SIGPIPE.
    int rc = write_all(p[1], msg);
    close(p[1]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) {
            // Reaped by the process's own child handling.
            st = 0;
            break;
        }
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
