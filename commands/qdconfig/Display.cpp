// -d: one "host:keyword=value" result as the administrator reads it.
#include <strings.h>

#include <string>

#include "QdConfigCmd.h"
#include "support/Dprintf.h"

void display_result(int index, const char* result) {
    dprintfx(0x1000000, "DEBUG - result[%d]: %s.\n", index, result);
    std::string r = result;
    size_t eq = r.find('=');
    if (eq == std::string::npos) return;
    // The cut is at the first '=', so a value may contain more of them: "default:A=x=y" gives
    // keyword A and value "x=y".
    std::string left = r.substr(0, eq), value = r.substr(eq + 1);
    size_t colon = left.find(':');
    // Without a colon, find gives npos and the whole left side becomes the host, with an empty
    // keyword.
    std::string host = left.substr(0, colon);
    std::string keyword = colon == std::string::npos ? "" : left.substr(colon + 1);
    bool dflt = !strcasecmp(host.c_str(), "default");
    if (value == "NULL") {
        if (dflt)
            dprintfx(0x83, 61, 14, "No configured default value has been set for %1$s.\n",
                     keyword.c_str());
        else
            dprintfx(0x83, 61, 15, "No configured value has been set for %1$s on %2$s.\n",
                     keyword.c_str(), host.c_str());
        return;
    }
    // Tested before the '#' form, so a default value that begins with '#' is printed as it stands.
    if (dflt) {
        dprintfx(0x83, 61, 17, "%1$s = %2$s\n", keyword.c_str(), value.c_str());
        return;
    }
    // The form "#group#value" says where an unset value comes from. "m1:K=#default#5" prints that
    // K is not set on m1, then that the default 5 is used; "m1:K=#g1#5" names group g1 instead. If
    // the second '#', the group or the value is missing, the first message stands alone.
    if (value[0] == '#') {
        dprintfx(0x83, 61, 15, "No configured value has been set for %1$s on %2$s.\n",
                 keyword.c_str(), host.c_str());
        size_t mark = value.find('#', 1);
        if (mark == std::string::npos) return;
        std::string group = value.substr(1, mark - 1), group_value = value.substr(mark + 1);
        if (group.empty() || group_value.empty()) return;
        if (group == "default")
            dprintfx(0x83, 61, 18, "The configured default value: %1$s is used.\n",
                     group_value.c_str());
        else
            dprintfx(0x83, 61, 20, "The configured value from machine group %1$s %2$s is used.\n",
                     group.c_str(), group_value.c_str());
        return;
    }
    dprintfx(0x83, 61, 16, "%1$s:%2$s = %3$s\n", host.c_str(), keyword.c_str(), value.c_str());
}
