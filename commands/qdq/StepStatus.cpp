/*
 * Builds the short texts that qdq's listings print for a step: its state, its identifier, a local
 * time and a shortened text. Each function returning char* keeps a static buffer of its own, so
 * results of different functions can be held side by side, but two results of the same function
 * cannot. CreateIdString trims the host's domain and leaves the layout to qdq_append_id, which
 * writes only to the caller's string.
 */
#include "StepStatus.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "Qdq.h"
#include "model/Step.h"
#include "support/FormatUtil.h"
#include "support/Nls.h"

// The hold text of the waiting and held states.
static const char* hold_text(int state, int flags, int form) {
    // Conversion to bool makes one matching bit enough, however many bits the mask has.
    bool user = flags & QDQ_USER_HOLD;
    bool system = flags & QDQ_SYSTEM_HOLDS;
    bool move = flags & QDQ_MOVE_HOLD;
    // Both holds must be tested first, because either single test below would match as well. The
    // move flag changes only the long text of a system hold; alone it is no hold and the step
    // falls through to the last two lines.
    if (user && system)
        return form == 1 ? (move ? "User & System Hold (Move Job)" : "User & System Hold") : "HS";
    if (user) return form == 1 ? "User Hold" : "H";
    if (system) return form == 1 ? (move ? "System Hold (MoveJob)" : "System Hold") : "S";
    // A step in STEP_HOLD with neither hold flag still counts as held by the user. With form 0 and
    // no flags it gives H, while STEP_IDLE gives I.
    if (state == STEP_HOLD) return form == 1 ? "User Hold" : "H";
    return form == 1 ? "Idle" : "I";
}

char* GetStepStatus(int state, int flags, int form, int* active, int* waiting,
                    string preemption_initiator) {
    static char activity[64];
    *active = 0;
    *waiting = 0;
    const char* text;
    switch (state) {
    // *waiting is set even when the flags turn the text into a hold. STEP_HOLD itself sets neither
    // output.
    case STEP_IDLE:
    case STEP_IDLE2:
        *waiting = 1;
        text = hold_text(state, flags, form);
        break;
    case STEP_HOLD:
        text = hold_text(state, flags, form);
        break;
    case STEP_RUNNING:
        *active = 1;
        if (flags & QDQ_CHECKPOINTING)
            text = form == 1 ? "Checkpointing" : "CK";
        else
            text = StepStateName(state, form);
        break;
    case STEP_PREEMPTED:
        if (form != 1)
            text = "E";
        else if (preemption_initiator.empty())
            text = "Preempted (user-initiated)";
        else {
            // The fixed words take 29 of the 63 usable characters, so an initiator longer than 34
            // is cut and the closing parenthesis goes with it.
            std::snprintf(activity, sizeof activity, "Preempted (system-initiated-%s)",
                          preemption_initiator.data());
            return activity;
        }
        break;
    case STEP_PREEMPT_PENDING:
        if (form != 1)
            text = "EP";
        else if (preemption_initiator.empty())
            text = "Preempt Pending (user-initiated)";
        else
            text = "Preempt Pending (system-initiated)";
        break;
    case STEP_PENDING:
    case STEP_STARTING:
        *active = 1;
        [[fallthrough]];
    default:
        text = StepStateName(state, form);
    }
    // The text is copied so that the caller gets a writable buffer and not a literal. Anything
    // past 63 characters is dropped.
    size_t n = strnlen(text, sizeof activity - 1);
    std::memcpy(activity, text, n);
    activity[n] = '\0';
    return activity;
}

// Cuts s to n characters (at least one), the last of them becoming '-'.
static void cut_marked(std::string_view& s, int n, bool& marked) {
    // s is only a view, so the dash cannot be written here: one place is kept free and marked
    // tells the caller to add it. With n = 5, "abcdefgh" becomes "abcd" plus the dash; a text of n
    // characters or fewer stays whole.
    if (n < 1) n = 1;
    if ((int)s.size() <= n) return;
    s = s.substr(0, (size_t)n - 1);
    marked = true;
}

void qdq_append_id(std::string& out, std::string_view host, int job_number, int step_number,
                   int width, int host_limit, int number_limit) {
    char num[32];
    // A 32-bit int needs at most 11 characters, so job number, dot and step number take at most 23
    // of the 32.
    char* end = std::to_chars(num, num + 12, job_number).ptr;
    *end++ = '.';
    end = std::to_chars(end, num + sizeof num, step_number).ptr;
    std::string_view number(num, (size_t)(end - num));
    bool host_cut = false, number_cut = false;
    int hl = (int)host.size(), nl = (int)number.size();
    // The 1 is the dot between host and number. With width 12, both limits 8, a host of 12
    // characters and the number 123.0, 17 exceeds 11; only the host is over its limit, so it is
    // cut to 12 - 5 - 1 = 6 and the identifier fills exactly 12.
    if (!W_option && hl + nl > width - 1) {
        // When both are over their limits, each gets its own limit and width no longer counts.
        if (hl > host_limit && nl > number_limit) {
            cut_marked(host, host_limit, host_cut);
            cut_marked(number, number_limit, number_cut);
        } else if (nl > number_limit) {
            cut_marked(number, width - hl - 1, number_cut);
        } else {
            cut_marked(host, width - nl - 1, host_cut);
        }
    }
    // At most 1023 characters, as the identifier's buffer holds.
    const size_t limit = 1023;
    // out may already hold the start of a line, so the limit is measured from here.
    size_t begin = out.size();
    out.append(host);
    if (host_cut) out += '-';
    out += '.';
    out.append(number);
    if (number_cut) out += '-';
    if (out.size() - begin > limit) out.resize(begin + limit);
}

char* CreateIdString(QDQ_STEP* step, int width, int host_limit, int number_limit) {
    static char IdString[1024];
    // trim_domain shortens the text in place, so it works on a copy and leaves the step's host
    // alone.
    char* h = strdupx(step->host ? step->host : "");
    trim_domain(h);
    std::string id;
    qdq_append_id(id, h, step->job_number, step->step_number, width, host_limit, number_limit);
    std::free(h);
    // qdq_append_id stops at 1023 characters, which leaves room for the terminator.
    std::memcpy(IdString, id.data(), id.size());
    IdString[id.size()] = '\0';
    return IdString;
}

char* CreateTimeString(time_t* t, int with_year) {
    static char buf[64]; // room for any year the fields can hold
    struct tm tm;
    // A time that cannot be converted gives an empty text.
    if (!localtime_r(t, &tm)) {
        buf[0] = '\0';
        return buf;
    }
    if (with_year == 1)
        std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d", tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
    else
        std::snprintf(buf, sizeof buf, "%02d/%02d %02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                      tm.tm_min);
    return buf;
}

char* trunc_string(char* text, int n) {
    static char buf[4096];
    // A negative n means no limit. The result can be the caller's own text, so it must not be used
    // after that text is gone.
    if (n < 0 || (size_t)n > std::strlen(text)) return text;
    size_t k = (size_t)n < sizeof buf - 1 ? (size_t)n : sizeof buf - 1;
    std::memcpy(buf, text, k);
    buf[k] = '\0';
    return buf;
}
