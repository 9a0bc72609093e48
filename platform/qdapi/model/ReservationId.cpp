/*
 * Parses, completes and shortens reservation identifiers, with an optional occurrence number at
 * the end. The one-argument formFullRid checks the rid and fills in the host. The two-argument
 * form and parseReservationIdType first split off an occurrence suffix found by occurrence_dot,
 * then pass the rest to it. cut_occurrence_id makes the same split but does not check the rid.
 */
#include "model/ReservationId.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/Admin.h"
#include "core/Process.h"

int formFullRid(string& rid) {
    std::string t = rid.data();
    if (t.size() > 2 && t.compare(t.size() - 2, 2, ".r") == 0) t.resize(t.size() - 2);
    size_t dot = t.rfind('.');
    std::string number = dot == std::string::npos ? t : t.substr(dot + 1);
    std::string host = dot == std::string::npos ? std::string() : t.substr(0, dot);
    // At most nine digits are accepted, so the value stays below the int limit and std::stoi
    // cannot throw out of range.
    if (number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string::npos || std::stoi(number) <= 0)
        return -1;
    if (dot != std::string::npos && host.empty()) return -1;
    if (host.empty())
        host =
            OfficialHostname.empty() ? NetProcess::localHostName().data() : OfficialHostname.data();
    rid = (host + "." + number + ".r").c_str();
    return 0;
}

char* trunc_reservation_id(char* id, int width) {
    if (!id || width <= 0) return id;
    size_t len = std::strlen(id), w = (size_t)width;
    if (len <= w) return id;
    // The rid and its marker: from the dot before the last number.
    size_t keep = 0;
    const char* marker = len > 2 && std::strcmp(id + len - 2, ".r") == 0 ? id + len - 2 : id + len;
    for (const char* p = marker; p > id; p--)
        if (p[-1] == '.') {
            // keep counts the dot before the rid through to the end: for "node01.12.r" it is 5,
            // the length of ".12.r".
            keep = len - (size_t)(p - 1 - id);
            break;
        }
    // The tail survives only if a host character and the '-' fit before it: at width 9
    // "node01.12.r" becomes "nod-.12.r", at width 6 "node0-".
    if (keep && keep + 2 <= w) {
        size_t host = w - keep;
        std::memmove(id + host, id + len - keep, keep + 1);
        id[host - 1] = '-';
        return id;
    }
    id[w] = '\0';
    id[w - 1] = '-';
    return id;
}

// The position of the dot before an occurrence number: the text ends in
// ".r." and digits.
static size_t occurrence_dot(const std::string& t) {
    // Up to nine digits count as an occurrence number, which keeps the later atoi within int.
    size_t dot = t.rfind('.');
    if (dot == std::string::npos || dot + 1 == t.size() || dot + 1 + 9 < t.size() ||
        t.find_first_not_of("0123456789", dot + 1) != std::string::npos)
        return std::string::npos;
    if (dot < 2 || t.compare(dot - 2, 2, ".r") != 0) return std::string::npos;
    return dot;
}

int parseReservationIdType(const char* id) {
    if (!id || !*id) return QD_RID_INVALID;
    std::string t = id;
    size_t dot = occurrence_dot(t);
    string base = (dot == std::string::npos ? t : t.substr(0, dot)).c_str();
    if (formFullRid(base) < 0) return QD_RID_INVALID;
    return dot == std::string::npos ? QD_RID_PLAIN : QD_RID_OCCURRENCE;
}

int formFullRid(string& rid, int& oid) {
    std::string t = rid.data();
    size_t dot = occurrence_dot(t);
    oid = -1;
    if (dot == std::string::npos) return formFullRid(rid);
    string base = t.substr(0, dot).c_str();
    // The work is done on a copy, so rid keeps its text on failure.
    if (formFullRid(base) < 0) return -1;
    oid = std::atoi(t.c_str() + dot + 1);
    rid = (std::string(base.data()) + t.substr(dot)).c_str();
    return 0;
}

string cut_occurrence_id(string id, int& oid) {
    std::string t = id.data();
    size_t dot = occurrence_dot(t);
    oid = -1;
    if (dot == std::string::npos) return id;
    oid = std::atoi(t.c_str() + dot + 1);
    return t.substr(0, dot).c_str();
}

string cut_occurrence_id(string id) {
    int oid;
    return cut_occurrence_id(id, oid);
}
