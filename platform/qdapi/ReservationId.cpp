/*
 * Splits a reservation id at its last dot, checks the number and rebuilds the full form, writing
 * to the argument only on success.
 */
#include "ReservationId.h"

#include <cstring>
#include <string>

#include "Admin.h"
#include "Process.h"

int formFullRid(string& rid) {
    std::string t = rid.data();
    if (t.size() > 2 && t.compare(t.size() - 2, 2, ".r") == 0) t.resize(t.size() - 2);
    size_t dot = t.rfind('.');
    std::string number = dot == std::string::npos ? t : t.substr(dot + 1);
    std::string host = dot == std::string::npos ? std::string() : t.substr(0, dot);
    // Nine digits at most, so stoi cannot overflow an int.
    if (number.empty() || number.size() > 9 ||
        number.find_first_not_of("0123456789") != std::string::npos || std::stoi(number) <= 0)
        return -1;
    // A text like ".12" has a dot but no host.
    if (dot != std::string::npos && host.empty()) return -1;
    if (host.empty())
        host =
            OfficialHostname.empty() ? NetProcess::localHostName().data() : OfficialHostname.data();
    rid = (host + "." + number + ".r").c_str();
    return 0;
}
