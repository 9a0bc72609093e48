// -t: the stanzas of a topology file that concern Quendar, copied into a
// temporary configuration file and a temporary administration file.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "QdConfigCmd.h"
#include "support/Dprintf.h"

// Copies the qd-config, qd-setup and qd-regions stanzas of a topology file into two other files.
// make_tmp_configs creates two empty files under /tmp and leaves their names in the two arrays
// below, which remove_tmp_configs reads to delete them. gen_tmp_configs works on whatever paths it
// is given: it reads line by line, and each label line decides where the lines after it go. An
// empty name in an array means there is no file to delete.
char topology_config[4096];
char topology_admin[4096];

// Only a colon is looked for, anywhere in the line, once comments and blank lines are ruled out; a
// null line is no label.
int is_label_line(char* line) {
    if (!line || ckcommentln(line) || line[0] == '#' || blankline(line)) return 0;
    return std::strchr(line, ':') ? 1 : 0;
}

// The stanza name of a label line and the rest of its header.
static void split_label(const char* line, std::string& name, std::string& rest) {
    const char* p = line;
    while (*p == ' ' || *p == '\t')
        p++;
    // The first character after the blanks is taken into the name unseen, so "qd-config: x" gives
    // name "qd-config" and rest " x", with its leading blank kept.
    const char* start = p++;
    while (*p && *p != ' ' && *p != '\t' && *p != ':')
        p++;
    name.assign(start, (size_t)(p - start));
    rest = *p ? p + 1 : "";
}

int gen_tmp_configs(const char* topology, const char* configFile, const char* adminFile) {
    FILE* in = std::fopen(topology, "r");
    if (!in) return 0;
    enum { SKIP, CONFIG, REGIONS } state = SKIP;
    int count = 0;
    std::string text;
    FILE* admin = nullptr;
    // The loop's own step frees each line, so the continue after a label line frees it too; the
    // early return has to do it by hand.
    for (char* line; (line = qd_getline(in)); std::free(line)) {
        if (is_label_line(line)) {
            if (admin) std::fclose(admin);
            admin = nullptr;
            std::string name, rest;
            split_label(line, name, rest);
            if (!strcasecmp(name.c_str(), "qd-config") || !strcasecmp(name.c_str(), "qd-setup")) {
                text += "# Automatically generated from stanza " + name + " of file " + topology +
                        ".\n# " + name + ":\n";
                if (!rest.empty()) text += rest + "\n";
                // qd-setup text is copied but not counted, so a file holding only qd-setup returns
                // 0.
                if (!strcasecmp(name.c_str(), "qd-config")) count++;
                state = CONFIG;
            } else if (!strcasecmp(name.c_str(), "qd-regions")) {
                // Append mode lets a second qd-regions stanza add to the first, since the file is
                // closed at each label line.
                admin = std::fopen(adminFile, "a+");
                if (!admin) {
                    dprintfx(0x83, 1, 55, "%1$s: 2512-409 unable to create file %2$s.\n",
                             qdconfig_name, adminFile);
                    std::free(line);
                    std::fclose(in);
                    return count;
                }
                std::fprintf(admin, "\n# Automatically generated from stanza %s of file %s.\n",
                             name.c_str(), topology);
                count++;
                std::fprintf(admin, "%s: %s\n", name.c_str(), rest.c_str());
                state = REGIONS;
            } else {
                state = SKIP;
            }
            continue;
        }
        if (state == CONFIG)
            text += std::string(line) + "\n";
        else if (state == REGIONS)
            std::fprintf(admin, "%s\n", line);
    }
    if (admin) std::fclose(admin);
    std::fclose(in);
    // One qd-config and one qd-regions stanza make count 2, and the configuration then gets a line
    // naming the administration file.
    if (count > 1) text += std::string("ADMIN_FILE = ") + adminFile + "\n";
    if (FILE* out = std::fopen(configFile, "a+")) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
    return count;
}

bool make_tmp_configs() {
    std::snprintf(topology_config, sizeof topology_config, "%s", "/tmp/Quend_config.XXXXXX");
    std::snprintf(topology_admin, sizeof topology_admin, "%s", "/tmp/Quend_admin.XXXXXX");
    // mkstemp replaces the six X's in place, so the array holds the real name afterwards and must
    // be filled with the template anew before each call.
    int c = mkstemp(topology_config);
    if (c < 0) {
        topology_config[0] = topology_admin[0] = '\0';
        return false;
    }
    close(c);
    int a = mkstemp(topology_admin);
    if (a < 0) {
        remove_tmp_configs();
        return false;
    }
    close(a);
    return true;
}

void remove_tmp_configs() {
    if (topology_config[0]) unlink(topology_config);
    if (topology_admin[0]) unlink(topology_admin);
    topology_config[0] = topology_admin[0] = '\0';
}

void atexit_cleanup_tmp_config() {
    remove_tmp_configs();
}
