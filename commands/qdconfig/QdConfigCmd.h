#ifndef QD_QDCONFIGCMD_H
#define QD_QDCONFIGCMD_H

#include <sys/types.h>

#include <cstdio>
#include <string>

// The parts of qdconfig: its line helpers, the keyword assignments of -c,
// the topology conversion of -t, the master configuration file and the
// database initialisation of -i, and the display of -d results.

extern const char* const qdconfig_name; // "qdconfig"

// Lines of the configuration files: a comment line (first non-blank '#'),
// a blank line; the next line of a file without its line end (NULL at the
// end; the caller frees it); a text lowered in place.
int ckcommentln(const char* line);
int blankline(const char* line);
char* qd_getline(FILE* f);
void lower_case(char* text);

// -c: the words joined and cut into "keyword=value" items (see the
// command's documentation); NULL when they are not a list of assignments.
char** strings_convert(char** words, char separator);

// -t: the temporary files and the conversion of a topology file.
extern char topology_config[4096];
extern char topology_admin[4096];
int is_label_line(char* line);
int gen_tmp_configs(const char* topology, const char* configFile, const char* adminFile);
void atexit_cleanup_tmp_config();
// Both temporary files made with mkstemp; false when either cannot be.
bool make_tmp_configs();
// Removes them; safe in a signal handler.
void remove_tmp_configs();

// The master configuration file's mode as found (0644 for a new file).
extern int g_master_mode;
// Writes text to path through a temporary file beside it that is renamed
// over it, with mode and the owner (uid, gid; -1 keeps root's); signals
// that end the command are held meanwhile. False when it could not.
bool replace_file(const std::string& path, const std::string& text, mode_t mode, uid_t uid,
                  gid_t gid);
// The roll-back of a failed initialisation (saved empty: nothing to roll
// back); always says that the database was not initialised.
void file_rollback(const char* path, std::string& saved);

// -i up to the database call: settles the data source and the master file,
// checks the database, gathers the files. Either ends the program, or
// returns the NULL-ended file list (static storage) with saved and path
// set for the roll-back.
char** init_database(bool quiet, char** files, const char* topology, std::string& path,
                     std::string& saved);
// Asks a y/n question (the question printed by ask); true for yes. The end
// of the input counts as no.
bool answer_yes(void (*ask)());

// -d: prints one result string.
void display_result(int index, const char* result);

#endif
