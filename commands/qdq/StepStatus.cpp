#include "StepStatus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Qdq.h"
#include "model/Step.h"
#include "support/FormatUtil.h"
#include "support/Nls.h"

// The hold text of the waiting and held states.
static const char* hold_text(int state, int flags, int form) {
    bool user = flags & QDQ_USER_HOLD;
    bool system = flags & QDQ_SYSTEM_HOLDS;
    bool move = flags & QDQ_MOVE_HOLD;
    if (user && system)
        return form == 1 ? (move ? "User & System Hold (Move Job)" : "User & System Hold") : "HS";
    if (user) return form == 1 ? "User Hold" : "H";
    if (system) return form == 1 ? (move ? "System Hold (MoveJob)" : "System Hold") : "S";
    if (state == STEP_HOLD) return form == 1 ? "User Hold" : "H";
    return form == 1 ? "Idle" : "I";
}

char* GetStepStatus(int state, int flags, int form, int* active, int* waiting,
                    string preemption_initiator) {
    static char activity[64];
    *active = 0;
    *waiting = 0;
    activity[0] = '\0';
    string text;
    switch (state) {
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
        else
            text = string("Preempted (system-initiated-") + preemption_initiator + ")";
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
    std::snprintf(activity, sizeof activity, "%s", text.data());
    return activity;
}

// Cuts s to n characters (at least one), the last of them becoming '-'.
static void cut_marked(std::string& s, int n) {
    if (n < 1) n = 1;
    if ((int)s.size() <= n) return;
    s.resize((size_t)n);
    s[(size_t)n - 1] = '-';
}

char* CreateIdString(QDQ_STEP* step, int width, int host_limit, int number_limit) {
    static char IdString[1024];
    char* h = strdupx(step->host ? step->host : "");
    trim_domain(h);
    std::string host = h;
    std::free(h);
    char num[32];
    std::snprintf(num, sizeof num, "%d.%d", step->job_number, step->step_number);
    std::string number = num;
    int hl = (int)host.size(), nl = (int)number.size();
    if (!W_option && hl + nl > width - 1) {
        if (hl > host_limit && nl > number_limit) {
            cut_marked(host, host_limit);
            cut_marked(number, number_limit);
        } else if (nl > number_limit) {
            cut_marked(number, width - hl - 1);
        } else {
            cut_marked(host, width - nl - 1);
        }
    }
    std::string id = host + "." + number;
    const char* t = trunc_string(id.data(), 1023);
    size_t n = strnlen(t, sizeof IdString - 1);
    std::memcpy(IdString, t, n);
    IdString[n] = '\0';
    return IdString;
}

char* CreateTimeString(time_t* t, int with_year) {
    static char buf[64]; // room for any year the fields can hold
    struct tm tm;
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
    if (n < 0 || (size_t)n > std::strlen(text)) return text;
    size_t k = (size_t)n < sizeof buf - 1 ? (size_t)n : sizeof buf - 1;
    std::memcpy(buf, text, k);
    buf[k] = '\0';
    return buf;
}
