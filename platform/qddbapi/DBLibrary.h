#ifndef QD_DBLIBRARY_H
#define QD_DBLIBRARY_H

#include <cstdarg>

// Where the database library's traces go: a printer function of the program
// (flags, format, arguments), or nowhere.
typedef void (*DBTraceFn)(long flags, const char* format, va_list args);
void dbtrace_config(int on);
void dbtrace_register(DBTraceFn fn);
// A trace line under the database debug category, when tracing is on.
void dbtrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The ODBC driver manager: init is true when the named library can be
// loaded and has the calls this library makes (so that a missing driver
// manager is told apart from a missing data source); the calls are bound
// from then on. release gives up the handle init took.
class DBLibrary {
  public:
    static bool init(const char* library);
    static void release();
};

// The data source named in a cfgloc file ("DSN = name"); NULL when the file
// names none. The caller frees the result.
char* get_dsn(const char* cfgloc);
// The cfgloc file of this machine: $QUEND_CFGLOC, else the build setting.
const char* default_cfgloc();

#endif
