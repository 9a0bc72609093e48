#ifndef QD_LOCALMAILER_H
#define QD_LOCALMAILER_H

#include <string>

#include "support/String.h"

// One mail to local users. send() hands it to the system's sendmail
// interface (the build setting QD_SENDMAIL_PATH, run with "-oi -t" as an
// argument vector, the message on its standard input); on a machine without
// that program the mail is appended to the spool file MailSpool of the
// cluster's LOG directory (mode 0600), one message after the other in mbox
// form.
class LocalMailer {
  public:
    LocalMailer() = default;
    LocalMailer(const LocalMailer&) = delete;
    LocalMailer& operator=(const LocalMailer&) = delete;

    // to: the recipients, separated by blanks; cc: further ones (may be "").
    void initialize(const string& to, const string& cc, const string& subject);
    void append_line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Appends text as it is.
    void append_text(const char* text) { body_ += text; }
    // 0 when the mail went out (or into the spool file).
    int send();

    const std::string& body() const { return body_; }
    // The spool file used when no sendmail program is installed ("" without
    // a configured LOG directory).
    static std::string spoolPath();

  private:
    std::string composed() const;
    std::string to_, cc_, subject_, body_;
};

#endif
