/*
 * Loads an ODBC driver manager at run time and points the function pointers in namespace odbc at
 * its calls. Those pointers are null until init succeeds and again after release, so database work
 * has to fall between the two. Loading failures go to the trace function, which gets nothing until
 * one is registered and tracing is switched on. Separately, a small parser takes the data source
 * name from a configuration file.
 */
#include "DBLibrary.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "OdbcCalls.h"
#include "QdDbSettings.h"

static std::mutex trace_lock;
static int trace_on = 0;
static DBTraceFn trace_fn = nullptr;
static void* odbc_handle = nullptr;

void dbtrace_config(int on) {
    std::lock_guard<std::mutex> g(trace_lock);
    trace_on = on;
}

void dbtrace_register(DBTraceFn fn) {
    std::lock_guard<std::mutex> g(trace_lock);
    trace_fn = fn;
}

void dbtrace(const char* format, ...) {
    DBTraceFn fn;
    {
        std::lock_guard<std::mutex> g(trace_lock);
        if (!trace_on || !trace_fn) return;
        // The pointer is copied under the lock but called after it is let go, so a printer that
        // itself calls dbtrace does not deadlock on the mutex.
        fn = trace_fn;
    }
    va_list ap;
    va_start(ap, format);
    fn(0x1000000, format, ap);
    va_end(ap);
}

namespace odbc {
// For SQLFetch this makes a pointer odbc::SQLFetch of the type of ::SQLFetch. decltype does not
// evaluate its operand, so no link to the library is needed.
#define QD_ODBC_DEFINE(name) decltype(&::name) name = nullptr;
QD_ODBC_CALLS(QD_ODBC_DEFINE)
#undef QD_ODBC_DEFINE
} // namespace odbc

static std::mutex library_lock;

static void unbind_calls() {
#define QD_ODBC_UNBIND(name) odbc::name = nullptr;
    QD_ODBC_CALLS(QD_ODBC_UNBIND)
#undef QD_ODBC_UNBIND
}

// Every call of the driver manager, or none: a library without one of them
// is not taken.
static bool bind_calls(void* handle) {
    bool all = true;
#define QD_ODBC_BIND(name)                                                                         \
    odbc::name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name));                        \
    if (!odbc::name) all = false;
    QD_ODBC_CALLS(QD_ODBC_BIND)
#undef QD_ODBC_BIND
    if (!all) unbind_calls();
    return all;
}

bool DBLibrary::init(const char* library) {
    std::lock_guard<std::mutex> g(library_lock);
    // A second init succeeds without looking at its argument. Calls are not counted, so one
    // release undoes them all.
    if (odbc_handle) return true;
    // The development name may be absent where only the run-time library is
    // installed; its versioned name is the same driver manager.
    odbc_handle = dlopen(library, RTLD_NOW | RTLD_GLOBAL);
    if (!odbc_handle && library && !std::strcmp(library, "libodbc.so"))
        odbc_handle = dlopen("libodbc.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!odbc_handle) {
        // After a fallback this is the error of the versioned name, the last one tried.
        dbtrace("%s\n", dlerror());
        return false;
    }
    if (!bind_calls(odbc_handle)) {
        dbtrace("%s is not an ODBC driver manager\n", library ? library : "");
        dlclose(odbc_handle);
        odbc_handle = nullptr;
    }
    return odbc_handle != nullptr;
}

void DBLibrary::release() {
    std::lock_guard<std::mutex> g(library_lock);
    if (odbc_handle) {
        // The pointers are cleared first, as dlclose may unmap the code they lead to.
        unbind_calls();
        dlclose(odbc_handle);
    }
    odbc_handle = nullptr;
}

static std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The key's case does not matter and the last DSN line wins: "dsn = a" followed by "DSN = b" gives
// "b". An unreadable file gives NULL, as no line is read.
char* get_dsn(const char* cfgloc) {
    if (!cfgloc) return nullptr;
    std::ifstream in(cfgloc);
    std::string line, dsn;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(t.substr(0, eq));
        for (char& c : key)
            c = (char)std::toupper((unsigned char)c);
        if (key == "DSN") dsn = trim(t.substr(eq + 1));
    }
    return dsn.empty() ? nullptr : strdup(dsn.c_str());
}

const char* default_cfgloc() {
    // An empty variable counts as unset, and secure_getenv ignores the environment in a
    // set-user-ID program.
    const char* p = secure_getenv("QUEND_CFGLOC");
    return p && *p ? p : QD_DB_CFGLOC;
}
