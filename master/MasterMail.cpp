// Mail to the administrators.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Master.h"
#include "MasterMail.h"
#include "core/Config.h"
#include "core/LocalMailer.h"
#include "support/Dprintf.h"
#include "support/Printer.h"

// Builds and sends the mails that tell the administrators about trouble with the daemons, with the
// end of a log where one is wanted. The senders share one path: adminRecipients turns the
// configured list into an address string, and an empty string means that no mail is sent. Log text
// comes from this function, which reads a file from its end and reports through *opened whether it
// could be read at all. That flag lets a sender tell an empty log from one that could not be
// opened.
std::string qd_last_lines(const char* path, int lines, bool* opened) {
    *opened = false;
    std::string out;
    if (lines <= 0) return out;
    // Opened as the file's reader, never following a link that another
    // user could have put in place of a log.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return out;
    struct stat st;
    // O_NONBLOCK keeps the open from hanging on a FIFO; this check then turns away anything but a
    // regular file, since reading backwards needs a size and offsets.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return out;
    }
    *opened = true;
    // Reads backwards in blocks until enough line ends are seen.
    const off_t block = 8192;
    // The size is taken once, so lines appended during the read are left out. A file of 10000
    // bytes is read as 8192 bytes at offset 1808, then 1808 bytes at offset 0.
    off_t end = st.st_size, pos = end;
    std::string tail;
    int ends = 0;
    while (pos > 0) {
        off_t n = pos >= block ? block : pos;
        pos -= n;
        std::string buf((size_t)n, '\0');
        ssize_t got = pread(fd, buf.data(), (size_t)n, pos);
        if (got <= 0) break;
        buf.resize((size_t)got);
        tail.insert(0, buf);
        // The count starts again for each block because the loop below scans the whole collected
        // tail, not just the new part.
        ends = 0;
        // A last line without its end counts as a line too.
        size_t from = !tail.empty() && tail.back() == '\n' ? tail.size() - 1 : tail.size();
        // The final line end is skipped, as it closes the last line and does not separate two. For
        // "a\nb\nc\n" and 2 lines, the second line end met is the one after "a", and "b\nc\n" is
        // returned.
        for (size_t i = from; i-- > 0;)
            if (tail[i] == '\n' && ++ends == lines) {
                close(fd);
                return tail.substr(i + 1);
            }
    }
    close(fd);
    // Reached when the file has no more lines than asked for, or when a read fails or finds
    // nothing; what was collected so far is returned.
    return tail;
}

// Blanks, tabs and commas all separate names, in any number. Each name is followed by one blank,
// so "root, adm" becomes "root adm " with a blank at the end. A missing list, or one of separators
// only, gives the empty string.
std::string Master::adminRecipients() {
    QdConfig* c = theConfig;
    const char* list = c ? c->cluster()->value("QUEND_ADMIN") : nullptr;
    std::string out;
    if (!list) return out;
    const char* p = list;
    while (*p == ' ' || *p == '\t' || *p == ',')
        p++;
    if (!*p) return out;
    while (*p) {
        const char* q = p;
        while (*q && *q != ' ' && *q != '\t' && *q != ',')
            q++;
        out.append(p, (size_t)(q - p));
        out += ' ';
        p = q;
        while (*p == ' ' || *p == '\t' || *p == ',')
            p++;
    }
    return out;
}

// With lines at 0 or below, the mail carries the body alone and the master's log is not read.
void Master::mail_to_admin(const char* subject, const char* body, int lines) {
    LocalMailer mail;
    dprintfx(0x20000, "Entering Master::mail_to_admin\n");
    bool opened = false;
    std::string tail;
    if (lines > 0) {
        tail = qd_last_lines(master_log.data(), lines, &opened);
        dprintfx(0x20000, "Read the last %d lines of %s\n", lines, master_log.data());
    }
    std::string to = adminRecipients();
    if (!to.empty()) {
        dprintfx(0x20000, "Sending mail to %s\n", to.c_str());
        mail.initialize(string(to.c_str()), string(""), subject);
        // The body goes in as an argument, not as the format, so a percent sign in it is not taken
        // as a conversion.
        mail.append_line("%s\n\n", body);
        if (lines > 0) {
            string text;
            dprintfToBuf(text, 0x82, 20, 35,
                         "***** The last %d lines of the \"%s\" logfile follow: *****\n\n", lines,
                         master_log.data());
            mail.append_line("%s", text.data());
            if (opened) {
                mail.append_text(tail.c_str());
            } else {
                dprintfx(1, "Can't open %s\n", master_log.data());
                mail.append_line("Can't open %s\n", master_log.data());
            }
            dprintfToBuf(text, 0x82, 20, 36,
                         "\n ***** End of the last %d lines of the \"%s\"  *****\n\n", lines,
                         master_log.data());
            mail.append_line("%s", text.data());
        }
        mail.send();
        dprintfx(0x20000, "Leaving Master::mail_to_admin\n");
    }
}

// The status is in the form wait() delivers. Nothing is sent when obituaries are switched off or
// no administrator is configured.
void Master::obituary(int status, const string& name, const string& program, const string& log) {
    dprintfx(0x20000, "Entering Master::obituary\n");
    bool opened = false;
    std::string tail = qd_last_lines(log.data(), obituary_lines, &opened);
    std::string to = adminRecipients();
    if (!publish_obituaries || to.empty()) {
        dprintfx(0x20000, "Leaving Master::obituary\n");
        return;
    }
    dprintfx(0x20000, "Sending obituary to %s\n", to.c_str());
    string subject, text;
    dprintfToBuf(subject, 0x82, 20, 32, "Quendar Problem\n");
    LocalMailer mail;
    mail.initialize(string(to.c_str()), string(""), subject);
    const char* machine = hostName().data();
    // The low seven bits hold the signal, the next byte up the exit status: 9 reads as signal 9,
    // 139 as signal 11 with the core flag masked off, and 256 as exit status 1.
    if (status & 0x7f)
        dprintfToBuf(text, 0x82, 20, 33, "\"%s\" on \"%s\" died due to signal %d\n\n", name.data(),
                     machine, status & 0x7f);
    else
        dprintfToBuf(text, 0x82, 20, 34,
                     "\"%s (configured as %s)\" on \"%s\" exited with status %d.\n\n", name.data(),
                     program.data(), machine, (status >> 8) & 0xff);
    mail.append_line("%s", text.data());
    dprintfToBuf(text, 0x82, 20, 35,
                 "***** The last %d lines of the \"%s\" logfile follow: *****\n\n", obituary_lines,
                 name.data());
    mail.append_line("%s", text.data());
    // The heading and closing lines are sent in either case; when the log could not be opened, a
    // line saying so stands between them.
    if (opened) {
        mail.append_text(tail.c_str());
    } else {
        dprintfx(1, "Can't open %s\n", log.data());
        mail.append_line("Can't open %s\n", log.data());
    }
    dprintfToBuf(text, 0x82, 20, 36,
                 "\n ***** End of the last %d lines of the \"%s\" logfile *****\n\n",
                 obituary_lines, name.data());
    mail.append_line("%s", text.data());
    mail.send();
    dprintfx(0x20000, "Leaving Master::obituary\n");
}

// Only reports that the restart limit was passed; nothing here stops a daemon or the master, so
// the caller has to see to that.
void Master::mail_exceeded_restarts_per_hour(const char* name) {
    dprintfx(0x20000, "Entering Master::mail_exceeded_restarts_per_hour\n");
    std::string to = adminRecipients();
    if (!to.empty()) {
        dprintfx(0x20000, "Sending mail to %s\n", to.c_str());
        string subject, text;
        dprintfToBuf(subject, 0x82, 20, 32, "Quendar Problem\n");
        LocalMailer mail;
        mail.initialize(string(to.c_str()), string(""), subject);
        dprintfToBuf(text, 0x82, 20, 37, "HELP!\n\n");
        mail.append_line("%s", text.data());
        dprintfToBuf(text, 0x82, 20, 38,
                     "The Quend_master Daemon on [%s] has exceeded %d restarts/hour for [%s]\n",
                     hostName().data(), restarts_per_hour, name);
        mail.append_line("%s", text.data());
        dprintfToBuf(text, 0x82, 20, 39, "Quendar will be terminated.\n");
        mail.append_line("%s", text.data());
        mail.send();
        dprintfx(1, "%s daemon exceeded Restarts_Per_Hour\n", name);
        dprintfx(1, "Quendar will be terminated.\n");
    }
    dprintfx(0x20000, "Leaving Master::mail_exceeded_restarts_per_hour\n");
}
