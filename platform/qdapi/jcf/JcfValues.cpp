/*
 * Turns the text values of job command file keywords into numbers, limits, dates, names, lists and
 * requests. Each parser takes the value as a C string and returns false with a readable message in
 * err when it refuses it. The larger parsers cut their text into pieces and hand these to the
 * smaller ones: parseLimit uses parseTime, parseSize or parseInt, and parseNetwork uses parseName,
 * parseChoice and parseInt. Dependencies go through one recursive descent parser, which serves
 * both the check at submission and the later evaluation. Nothing is kept from one call to the
 * next, so the parsers may be called in any order.
 */
#include "jcf/JcfValues.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

namespace jcf {

namespace {

// The refused text is put in quotes in the messages, so that an empty value or stray blanks remain
// visible.
std::string quoted(const char* v) {
    return std::string("\"") + v + "\"";
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Works on the half-open range b to e. For a string of blanks b reaches e, the second loop does
// not run, and the result is empty, which callers test for.
std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        b++;
    while (e > b && isBlank(s[e - 1]))
        e--;
    return s.substr(b, e - b);
}

bool isUnlimited(const char* v) {
    return strcasecmp(v, "unlimited") == 0;
}

// The cast matters: isalnum is undefined for a negative char, which a byte above 127 can be. The
// dependency tokenizer and parseName share this set, so a change here alters both.
bool isNameChar(char c) {
    return std::isalnum((unsigned char)c) || c == '_' || c == '-' || c == '.';
}

// Digits only, at most 18 of them so that no sum or product below overflows
// before it is checked.
bool parseDigits(const std::string& s, long& out) {
    // Eighteen nines stay below the largest 64-bit long, about 9.2 * 10^18, so strtol cannot
    // overflow here. Signs and blanks, which strtol would accept, fail the digit test.
    if (s.empty() || s.size() > 18) return false;
    for (char c : s)
        if (!std::isdigit((unsigned char)c)) return false;
    out = std::strtol(s.c_str(), nullptr, 10);
    return true;
}

} // namespace

// Accepts a sign and leading white space, as strtol does, but nothing after the number. The range
// includes both lo and hi, and out is left alone on refusal.
bool parseInt(const char* v, long lo, long hi, long& out, std::string& err) {
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    // end == v means that no digit was read, as for an empty value; a character left at end means
    // trailing text, as in "12x".
    if (end == v || *end != '\0' || errno == ERANGE) {
        err = quoted(v) + " is not a whole number";
        return false;
    }
    if (n < lo || n > hi) {
        err = quoted(v) + " is out of range (" + std::to_string(lo) + " to " + std::to_string(hi) +
              ")";
        return false;
    }
    out = n;
    return true;
}

// Goes through an int because parseChoice delivers the value of the matching word; out changes
// only when the word was known.
bool parseYesNo(const char* v, bool& out, std::string& err) {
    int r = 0;
    if (!parseChoice(v, {{"yes", 1}, {"no", 0}}, r, err)) return false;
    out = r != 0;
    return true;
}

// Compares without regard to case, and the first match wins. The message lists the words in the
// order of choices, so that order is what the user sees.
bool parseChoice(const char* v, const std::vector<Choice>& choices, int& out, std::string& err) {
    for (const Choice& c : choices)
        if (strcasecmp(v, c.word) == 0) {
            out = c.value;
            return true;
        }
    err = quoted(v) + " is not one of ";
    for (size_t i = 0; i < choices.size(); i++)
        err += std::string(i ? ", " : "") + choices[i].word;
    return false;
}

// Reads one to three parts separated by colons, the rightmost being seconds. "1:30:00" gives (1 *
// 60 + 30) * 60 + 0 = 5400, and "90:00" gives 5400 as well, since the leading part may exceed 59.
bool parseTime(const char* v, long& seconds, std::string& err) {
    if (isUnlimited(v)) {
        seconds = QdLimit::UNLIMITED;
        return true;
    }
    std::vector<std::string> parts;
    std::string cur;
    // The end of the string closes a part just as a colon does, so parts has at least one entry
    // and back() below is valid. An empty part, as in "1::5", is kept and later refused by
    // parseDigits.
    for (const char* p = v;; p++) {
        if (*p == ':' || *p == '\0') {
            parts.push_back(cur);
            cur.clear();
            if (!*p) break;
        } else {
            cur += *p;
        }
    }
    // A fraction of the last part is dropped: limits are whole seconds.
    bool fraction_ok = true;
    std::string& last = parts.back();
    size_t dot = last.find('.');
    if (dot != std::string::npos) {
        std::string frac = last.substr(dot + 1);
        long ignored;
        // The fraction must still be digits or nothing: "1:30.5" and "1:30." both give 90, while
        // "1:30.x" is refused.
        fraction_ok = frac.empty() || parseDigits(frac, ignored);
        last.resize(dot);
    }
    long total = 0;
    bool ok = fraction_ok && parts.size() <= 3;
    for (size_t i = 0; ok && i < parts.size(); i++) {
        long n;
        // Only the first part may be 60 or more. The upper bound keeps the sum in range: with
        // three parts the first is multiplied by 3600, giving at most about 3.6 * 10^14.
        ok = parseDigits(parts[i], n) && (i == 0 || n < 60) && n < 100000000000L;
        total = total * 60 + n;
    }
    if (!ok) {
        err = quoted(v) + " is no time: give [[hours:]minutes:]seconds or unlimited";
        return false;
    }
    seconds = total;
    return true;
}

// Units are powers of 1024 and their case is ignored. defaultUnit is the factor for a bare number:
// with 1L << 20, "10" means 10 * 1048576 = 10485760 bytes.
bool parseSize(const char* v, long defaultUnit, long& bytes, std::string& err) {
    if (isUnlimited(v)) {
        bytes = QdLimit::UNLIMITED;
        return true;
    }
    const char* p = v;
    std::string digits;
    while (std::isdigit((unsigned char)*p))
        digits += *p++;
    // Blanks may stand between number and unit, as in "10 mb". Blanks after a unit are not skipped
    // and make it unknown, so callers pass trimmed text.
    while (isBlank(*p))
        p++;
    static const struct {
        const char* unit;
        long factor;
    } units[] = {{"b", 1},        {"kb", 1L << 10}, {"k", 1L << 10}, {"mb", 1L << 20},
                 {"m", 1L << 20}, {"gb", 1L << 30}, {"g", 1L << 30}, {"tb", 1L << 40},
                 {"t", 1L << 40}, {"pb", 1L << 50}, {"p", 1L << 50}};
    // A factor of 0 marks a unit not found in the table. It is refused before the division below,
    // which would otherwise divide by zero.
    long factor = *p ? 0 : defaultUnit;
    for (auto& u : units)
        if (strcasecmp(p, u.unit) == 0) factor = u.factor;
    long n = 0;
    if (!parseDigits(digits, n) || factor == 0) {
        err = quoted(v) + " is no size: give a number with an optional unit (b, kb, mb, gb, "
                          "tb, pb) or unlimited";
        return false;
    }
    // Tests by division because the product itself could overflow. With 64-bit longs "8191pb"
    // still fits, while "8192pb" would be 2^63 and is refused.
    if (n > LONG_MAX / factor) {
        err = quoted(v) + " is too large";
        return false;
    }
    bytes = n * factor;
    return true;
}

// A single value sets both limits: "1:00:00" gives hard = soft = 3600, while "1:00:00, 30:00"
// gives 3600 and 1800. A second comma stays in the soft part, where the value parser refuses it.
bool parseLimit(const char* v, LimitKind kind, QdLimit& out, std::string& err) {
    std::string text(v);
    size_t comma = text.find(',');
    std::string hard = trimmed(text.substr(0, comma));
    std::string soft = comma == std::string::npos ? hard : trimmed(text.substr(comma + 1));
    if (hard.empty() || soft.empty()) {
        err = quoted(v) + " is no limit: give hard or hard, soft";
        return false;
    }
    // Parses one side according to kind. A size without a unit counts in bytes here, and err is
    // filled by whichever parser refuses.
    auto one = [&](const std::string& s, long& n) {
        if (kind == TIME_LIMIT) return parseTime(s.c_str(), n, err);
        if (kind == SIZE_LIMIT) return parseSize(s.c_str(), 1, n, err);
        if (isUnlimited(s.c_str())) {
            n = QdLimit::UNLIMITED;
            return true;
        }
        return parseInt(s.c_str(), 0, LONG_MAX, n, err);
    };
    QdLimit l;
    if (!one(hard, l.hard) || !one(soft, l.soft)) return false;
    // The parsers yield no negative number of their own, so a negative value can only be
    // QdLimit::UNLIMITED. A negative hard limit allows any soft one; under a finite hard limit a
    // negative soft one counts as above it.
    if (l.hard >= 0 && (l.soft < 0 || l.soft > l.hard)) {
        err = "the soft limit of " + quoted(v) + " is above its hard limit";
        return false;
    }
    out = l;
    return true;
}

bool parseDate(const char* v, long& t, std::string& err) {
    int y, mo, d, h, mi, s = 0, used = 0;
    // The form with seconds is tried first, then the one without, where s stays 0. %n stores how
    // many characters were read and is not counted in sscanf's result; v[used] then shows whether
    // text follows the date.
    bool ok =
        (std::sscanf(v, "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) == 6 ||
         (s = 0, std::sscanf(v, "%4d-%2d-%2d %2d:%2d%n", &y, &mo, &d, &h, &mi, &used) == 5)) &&
        v[used] == '\0';
    struct tm tm {};
    if (ok) {
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = s;
        // A negative tm_isdst lets mktime work out whether daylight saving time applies to that
        // local time; 0 would claim standard time and could shift the hour in summer.
        tm.tm_isdst = -1;
        time_t when = mktime(&tm);
        // mktime moves impossible dates; a moved field means the date was one.
        ok = when != (time_t)-1 && tm.tm_year == y - 1900 && tm.tm_mon == mo - 1 &&
             tm.tm_mday == d && tm.tm_hour == h && tm.tm_min == mi && tm.tm_sec == s;
        t = (long)when;
    }
    if (!ok) err = quoted(v) + " is no date: give YYYY-MM-DD HH:MM[:SS]";
    return ok;
}

// Splits at the first comma, so a local path cannot contain one; a further comma would land in the
// remote part and is refused there. Both members are set only after all checks have passed.
bool parseClusterFile(const char* v, ClusterFile& out, std::string& err) {
    std::string text(v);
    size_t comma = text.find(',');
    std::string local = trimmed(text.substr(0, comma));
    std::string remote = comma == std::string::npos ? "" : trimmed(text.substr(comma + 1));
    if (local.empty() || remote.empty() || local[0] != '/' || remote[0] != '/' ||
        remote.find(',') != std::string::npos) {
        err = quoted(v) + " is no pair of files: give local_path, remote_path, both absolute";
        return false;
    }
    out.local = local.c_str();
    out.remote = remote.c_str();
    return true;
}

// Only checks and has no result to store, so callers keep using their own copy of the text. An
// empty name is refused.
bool parseName(const char* v, std::string& err) {
    bool ok = *v && std::strlen(v) <= 256;
    for (const char* p = v; ok && *p; p++)
        ok = isNameChar(*p);
    if (!ok) err = quoted(v) + " is no name: use up to 256 letters, digits, '_', '-' and '.'";
    return ok;
}

namespace {

// Recursive descent over the dependency grammar, giving the expression's
// value from what lookup knows of the steps it names.
class DependencyParser {
  public:
    // Keeps the pointer and the reference without copying, so the text and lookup must outlive the
    // parser.
    DependencyParser(const char* v, const DependencyLookup& lookup) : p_(v), lookup_(lookup) {}

    // The value counts only when this returns true; terms is set in both cases.
    bool parse(int& value, int& terms, std::string& err) {
        // The grammar methods expect the current token in tok_ already and leave the first one
        // they cannot use there, so the first token has to be read before expr.
        next();
        // An empty tok_ means the end of the text. In "a == 0 )" expr succeeds but leaves ")",
        // which is then reported as misplaced.
        bool ok = expr(0, value) && tok_.empty();
        // The grammar methods set err_ only when they have something specific to say; a bare false
        // gets its message from the token at which parsing stopped.
        if (!ok && err_.empty())
            err_ = tok_.empty() ? "it ends too early" : "\"" + tok_ + "\" is misplaced";
        if (!ok) err = err_;
        terms = terms_;
        return ok;
    }

  private:
    static constexpr int MAX_DEPTH = 64;

    void next() {
        while (isBlank(*p_))
            p_++;
        tok_.clear();
        // Has to come before strchr below, which would also find the terminating zero and let p_
        // run past the end.
        if (!*p_) return;
        // The two-character operators are tried first, since "<=" would otherwise be read as "<"
        // followed by a stray "=".
        static const char* const ops[] = {"&&", "||", "==", "!=", "<=", ">="};
        for (const char* op : ops)
            if (std::strncmp(p_, op, 2) == 0) {
                tok_ = op;
                p_ += 2;
                return;
            }
        if (std::strchr("()<>", *p_)) {
            tok_ = *p_++;
            return;
        }
        // Names and exit statuses are the same kind of token: "-1" is a name token because '-' is
        // a name character. For the same reason "a-1" is one name, not a subtraction.
        while (isNameChar(*p_))
            tok_ += *p_++;
        if (tok_.empty()) tok_ = *p_++; // a character of no token: misplaced
    }

    bool isName() const { return !tok_.empty() && isNameChar(tok_[0]); }
    bool isCompare() const {
        return tok_ == "==" || tok_ == "!=" || tok_ == "<=" || tok_ == ">=" || tok_ == "<" ||
               tok_ == ">";
    }

    // Each side is read whatever the other gives, so that every fault of the
    // expression is found; an undecided side decides only when the other
    // does not.
    static int both(int a, int b) {
        // With a still running and b ended with status 1, "a == 0 && b == 0" is already false, as
        // no result of a can change it.
        if (a == DEPENDENCY_FALSE || b == DEPENDENCY_FALSE) return DEPENDENCY_FALSE;
        return a == DEPENDENCY_TRUE && b == DEPENDENCY_TRUE ? DEPENDENCY_TRUE
                                                            : DEPENDENCY_UNDECIDED;
    }
    // The mirror image of both: one true side decides, and false needs both sides false.
    static int either(int a, int b) {
        if (a == DEPENDENCY_TRUE || b == DEPENDENCY_TRUE) return DEPENDENCY_TRUE;
        return a == DEPENDENCY_FALSE && b == DEPENDENCY_FALSE ? DEPENDENCY_FALSE
                                                              : DEPENDENCY_UNDECIDED;
    }

    // Operands of || are whole && chains read by conj, so && binds tighter: "a == 0 || b == 0 && c
    // == 0" groups the last two.
    bool expr(int depth, int& value) {
        // Bounds the recursion that user text can cause. The outermost call has depth 0, so 64
        // nested parentheses pass and the 65th is refused.
        if (depth > MAX_DEPTH) {
            err_ = "parentheses nest too deeply";
            return false;
        }
        if (!conj(depth, value)) return false;
        while (tok_ == "||") {
            next();
            int right;
            if (!conj(depth, right)) return false;
            value = either(value, right);
        }
        return true;
    }

    bool conj(int depth, int& value) {
        if (!primary(depth, value)) return false;
        while (tok_ == "&&") {
            next();
            int right;
            if (!primary(depth, right)) return false;
            value = both(value, right);
        }
        return true;
    }

    // Reads either an expression in parentheses or one comparison of the form step operator
    // status, with the step name on the left.
    bool primary(int depth, int& value) {
        if (tok_ == "(") {
            next();
            if (!expr(depth + 1, value)) return false;
            if (tok_ != ")") return false;
            next();
            return true;
        }
        if (!isName()) return false;
        std::string step = tok_;
        next();
        if (!isCompare()) return false;
        std::string op = tok_;
        next();
        long status;
        std::string e;
        // The status is checked before the step is looked up, so a bad number is reported first.
        // parseInt's own message goes to e and is dropped in favour of the one below.
        if (!isName() || !parseInt(tok_.c_str(), INT_MIN, INT_MAX, status, e)) {
            if (isName()) err_ = "\"" + tok_ + "\" is no exit status";
            return false;
        }
        DependencyStep named;
        if (!lookup_(step, named)) {
            err_ = "\"" + step + "\" is no earlier step of this job";
            return false;
        }
        // Each comparison read adds one to terms_, even when it names a step that was named
        // before.
        value = term(named, op, status);
        terms_++;
        next();
        return true;
    }

    // A step that ended without exiting has no status to compare, so each comparison on it is
    // false, "!=" included.
    static int term(const DependencyStep& s, const std::string& op, long status) {
        if (!s.ended) return DEPENDENCY_UNDECIDED;
        if (!s.exited) return DEPENDENCY_FALSE;
        long x = s.status;
        // The last branch stands for ">=" without a test, which relies on primary letting only the
        // six operators of isCompare through. A new operator needs a branch here too.
        bool holds = op == "=="   ? x == status
                     : op == "!=" ? x != status
                     : op == "<"  ? x < status
                     : op == ">"  ? x > status
                     : op == "<=" ? x <= status
                                  : x >= status;
        return holds ? DEPENDENCY_TRUE : DEPENDENCY_FALSE;
    }

    const char* p_;
    const DependencyLookup& lookup_;
    std::string tok_;
    std::string err_;
    int terms_ = 0;
};

} // namespace

// Checks the grammar and the step names only; the computed value is discarded and terms is passed
// on to the caller.
bool parseDependency(const char* v, const std::unordered_set<std::string>& earlier, int& terms,
                     std::string& err) {
    // At submission no step has ended: every step the job has so far may be named.
    DependencyLookup known = [&](const std::string& name, DependencyStep&) {
        return earlier.count(name) != 0;
    };
    int value;
    return DependencyParser(v, known).parse(value, terms, err);
}

// Uses the same parser as parseDependency, so both accept the same grammar. Here lookup supplies
// the state of the steps, and value may be true, false or undecided.
bool evalDependency(const char* v, const DependencyLookup& lookup, int& value, std::string& err) {
    int terms;
    return DependencyParser(v, lookup).parse(value, terms, err);
}

// Each pair of parentheses is one node holding the listed task ids: "{(0,1) (2,3)}" gives nodes =
// 2 and tasks = 4. Only the counts are passed on, not which task belongs to which node.
bool parseGeometry(const char* v, int& nodes, int& tasks, std::string& err) {
    const char* p = v;
    auto blanks = [&] {
        while (isBlank(*p))
            p++;
    };
    std::vector<long> ids;
    int groups = 0;
    bool ok = false;
    blanks();
    // The *p++ tests may step past the terminating zero on a mismatch, so each of them leaves its
    // loop without reading p again.
    if (*p++ == '{') {
        for (;;) {
            blanks();
            if (*p == '}') {
                p++;
                blanks();
                // At least one group is required, so "{}" is refused; an empty group "()" fails
                // earlier because parseDigits wants a digit.
                ok = *p == '\0' && groups > 0;
                break;
            }
            if (*p++ != '(') break;
            bool group_ok = false;
            for (;;) {
                blanks();
                std::string digits;
                while (std::isdigit((unsigned char)*p))
                    digits += *p++;
                long id;
                if (!parseDigits(digits, id)) break;
                ids.push_back(id);
                blanks();
                if (*p == ')') {
                    p++;
                    group_ok = true;
                    break;
                }
                if (*p++ != ',') break;
            }
            if (!group_ok) break;
            groups++;
        }
    }
    if (!ok) {
        err = quoted(v) + " is not of the form {(0,1) (2,3)}";
        return false;
    }
    // After sorting, a complete set has each id at its own index. "{(0,2)}" fails as ids[1] is 2,
    // and "{(0,0)}" as ids[1] is 0; the order in which ids were given does not matter.
    std::sort(ids.begin(), ids.end());
    for (size_t i = 0; i < ids.size(); i++)
        if (ids[i] != (long)i) {
            err = "the task ids must be 0 to " + std::to_string(ids.size() - 1) + ", each once";
            return false;
        }
    nodes = groups;
    tasks = (int)ids.size();
    return true;
}

// Collects into reqs and replaces out only at the end, so a refused value leaves out unchanged. An
// empty value is accepted and gives an empty list.
bool parseResources(const char* v, SimpleVector<QdResourceReq>& out, std::string& err) {
    SimpleVector<QdResourceReq> reqs;
    const char* p = v;
    for (;;) {
        while (isBlank(*p))
            p++;
        if (!*p) break;
        std::string name;
        while (std::isalnum((unsigned char)*p) || *p == '_')
            name += *p++;
        // The parenthesis must follow the name directly; "Name (1)" is refused. The amount runs to
        // the first closing parenthesis.
        const char* close = *p == '(' ? std::strchr(p, ')') : nullptr;
        if (name.empty() || !close) {
            err = quoted(v) + " is not of the form Name(amount) ...";
            return false;
        }
        std::string amount = trimmed(std::string(p + 1, close));
        p = close + 1;
        QdResourceReq r;
        r.name = name.c_str();
        long n = 0;
        // parseSize can succeed with a negative n for "unlimited" and then writes no message.
        // Clearing err first lets the code below see this and supply its own text instead of an
        // old one.
        err.clear();
        bool ok = isMemoryResource(name.c_str())
                      ? parseSize(amount.c_str(), 1L << 20, n, err) && n >= 0
                      : parseInt(amount.c_str(), 0, LONG_MAX, n, err);
        if (!ok) {
            err = name + ": " + (err.empty() ? quoted(amount.c_str()) + " is no amount" : err);
            return false;
        }
        for (QdResourceReq& q : reqs)
            if (strcasecmp(q.name.data(), name.c_str()) == 0) {
                err = name + " is given twice";
                return false;
            }
        r.amount = (unsigned long)n;
        reqs.insert(r);
    }
    out = reqs;
    return true;
}

// Reads key=value items in any order, separated by blanks or commas. They are gathered first and
// checked afterwards, so out is written only when the whole value is good.
bool parseNetwork(const char* v, AdapterReq& out, std::string& err) {
    std::map<std::string, std::string> given;
    std::string text(v);
    for (char& c : text)
        if (c == ',') c = ' ';
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i]))
            i++;
        size_t e = i;
        while (e < text.size() && !isBlank(text[e]))
            e++;
        if (e == i) break;
        std::string item = text.substr(i, e - i);
        i = e;
        size_t eq = item.find('=');
        std::string key = item.substr(0, eq);
        // Only the key is lowered; the value keeps its case, which matters for the protocol and
        // adapter names that are copied as given.
        for (char& c : key)
            c = (char)std::tolower((unsigned char)c);
        static const char* const keys[] = {"protocol",  "adapter", "sharing",
                                           "subsystem", "level",   "instances"};
        bool known = std::find_if(std::begin(keys), std::end(keys),
                                  [&](const char* k) { return key == k; }) != std::end(keys);
        if (eq == std::string::npos || eq + 1 == item.size() || !known) {
            err = quoted(item.c_str()) +
                  " is none of protocol=, adapter=, sharing=, subsystem=, level=, instances=";
            return false;
        }
        // emplace does not overwrite an existing key and reports that in second, which is how a
        // repeated keyword is noticed.
        if (!given.emplace(key, item.substr(eq + 1)).second) {
            err = key + " is given twice";
            return false;
        }
    }
    if (!given.count("protocol") || !given.count("adapter")) {
        err = "protocol= and adapter= are required";
        return false;
    }
    for (const char* k : {"protocol", "adapter"}) {
        if (!parseName(given[k].c_str(), err)) {
            err = std::string(k) + ": " + err;
            return false;
        }
    }
    // These defaults apply to keywords that were not given, since each parse call below runs only
    // when its key is present.
    int sharing = AdapterReq::SHARED, subsystem = AdapterReq::IP, level = AdapterReq::AVERAGE;
    long instances = 1;
    if ((given.count("sharing") && !parseChoice(given["sharing"].c_str(),
                                                {{"shared", AdapterReq::SHARED},
                                                 {"step_shared", AdapterReq::STEP_SHARED},
                                                 {"not_shared", AdapterReq::NOT_SHARED}},
                                                sharing, err)) ||
        (given.count("subsystem") &&
         !parseChoice(given["subsystem"].c_str(), {{"ip", AdapterReq::IP}, {"us", AdapterReq::US}},
                      subsystem, err)) ||
        (given.count("level") && !parseChoice(given["level"].c_str(),
                                              {{"low", AdapterReq::LOW},
                                               {"average", AdapterReq::AVERAGE},
                                               {"high", AdapterReq::HIGH}},
                                              level, err)) ||
        (given.count("instances") &&
         !parseInt(given["instances"].c_str(), 1, 1024, instances, err)))
        return false;
    out.comm = given["protocol"].c_str();
    out.name = given["adapter"].c_str();
    out.sharing = sharing;
    out.subsystem = subsystem;
    out.comm_level = level;
    out.instances = (int)instances;
    return true;
}

// A bare unit means a count of 1, so "core" equals "core(1)"; "cpu(4)" gives the unit CPU and a
// count of 4.
bool parseAffinity(const char* v, PCoreReq& out, std::string& err) {
    std::string text(v);
    size_t open = text.find('(');
    std::string unit = trimmed(text.substr(0, open));
    int u = 0;
    long n = 1;
    bool ok = parseChoice(unit.c_str(), {{"core", PCoreReq::CORE}, {"cpu", PCoreReq::CPU}}, u, err);
    if (ok && open != std::string::npos) {
        size_t close = text.find(')', open);
        // The closing parenthesis must be the last character. When there is none, close is npos,
        // which differs from size() - 1, and the value is refused.
        ok = close == text.size() - 1 &&
             parseInt(trimmed(text.substr(open + 1, close - open - 1)).c_str(), 1, 1024, n, err);
    }
    if (!ok) {
        err = quoted(v) + " is none of core, core(n), cpu, cpu(n)";
        return false;
    }
    out.unit = u;
    out.count = (int)n;
    return true;
}

// Items separated by semicolons are applied from left to right, so later ones override earlier
// ones: after "COPY_ALL; !A; B=1" the submitter's variables are taken without A and with B as 1.
bool parseEnvironment(const char* v, const std::vector<std::string>& submitter, Vector<string>& out,
                      std::string& err) {
    // Entries keep the place of their first appearance; a removed one is
    // left out at the end unless it is set again.
    struct Entry {
        std::string name, value;
        bool present;
    };
    std::vector<Entry> entries;
    // Holds positions rather than pointers, because entries may move its contents when it grows.
    std::map<std::string, size_t> index;
    auto set = [&](const std::string& name, const std::string& value, bool present) {
        auto it = index.find(name);
        if (it == index.end()) {
            index[name] = entries.size();
            entries.push_back({name, value, present});
        } else {
            entries[it->second].value = value;
            entries[it->second].present = present;
        }
    };
    std::map<std::string, std::string> from;
    for (const std::string& e : submitter) {
        size_t eq = e.find('=');
        // Splits at the first '=', so a value may contain further ones.
        if (eq != std::string::npos) from.emplace(e.substr(0, eq), e.substr(eq + 1));
    }
    auto validName = [](const std::string& n) {
        if (n.empty() || std::isdigit((unsigned char)n[0])) return false;
        for (char c : n)
            if (!std::isalnum((unsigned char)c) && c != '_') return false;
        return true;
    };

    std::string text(v);
    size_t start = 0;
    // start passes text.size() after the last item, which ends the loop. Empty items, as from a
    // trailing semicolon, are skipped.
    while (start <= text.size()) {
        size_t semi = text.find(';', start);
        if (semi == std::string::npos) semi = text.size();
        std::string item = trimmed(text.substr(start, semi - start));
        start = semi + 1;
        if (item.empty()) continue;
        size_t eq = item.find('=');
        bool ok;
        if (strcasecmp(item.c_str(), "COPY_ALL") == 0) {
            for (const std::string& e : submitter) {
                size_t q = e.find('=');
                // Submitter variables whose names fail validName are skipped silently here,
                // whereas such a name written in the value itself is an error.
                if (q != std::string::npos && validName(e.substr(0, q)))
                    set(e.substr(0, q), e.substr(q + 1), true);
            }
            ok = true;
        } else if (item[0] == '$' || item[0] == '!') {
            std::string name = trimmed(item.substr(1));
            ok = validName(name);
            // A $NAME that the submitter does not have is accepted and changes nothing.
            auto it = from.find(name);
            if (ok && item[0] == '!')
                set(name, "", false);
            else if (ok && it != from.end())
                set(name, it->second, true);
        } else {
            std::string name = trimmed(item.substr(0, eq));
            ok = eq != std::string::npos && validName(name);
            if (ok) set(name, trimmed(item.substr(eq + 1)), true);
        }
        if (!ok) {
            err = quoted(item.c_str()) + " is none of COPY_ALL, $NAME, !NAME, NAME=value";
            return false;
        }
    }
    Vector<string> result;
    for (const Entry& e : entries)
        if (e.present) result.insert(string((e.name + "=" + e.value).c_str()));
    out = result;
    return true;
}

// Checks only that quotes and parentheses are balanced, not what the expression means. Parentheses
// inside double quotes are ignored.
bool checkExpression(const char* v, std::string& err) {
    int depth = 0;
    bool quote = false;
    // Stops as soon as depth is negative, so ")(" is refused although it has as many closing as
    // opening parentheses.
    for (const char* p = v; *p && depth >= 0; p++) {
        if (*p == '"')
            quote = !quote;
        else if (!quote && *p == '(')
            depth++;
        else if (!quote && *p == ')')
            depth--;
    }
    if (depth != 0 || quote) {
        err = quoted(v) + " has unbalanced " + (quote ? "quotes" : "parentheses");
        return false;
    }
    return true;
}

} // namespace jcf
