/*
 * Turns the master file and the cluster file it names into keyword tables and stanzas, and derives
 * from them the settings that callers ask for. Text files go through parse_file, which fills a
 * global Stanza and, where allowed, a list of further ones; finish() must follow, since lookups by
 * type and name use the index it builds. load() reads the master file first, then tries a shared
 * memory segment, and after that the database or the cluster file. The multicluster object and the
 * statistics are reference counted, and a configuration gives up its own references when
 * destroyed. Functions that take err report failure by their result and fill *err only when err is
 * given.
 */
#include "core/Config.h"

#include <fcntl.h>
#include <pwd.h>
#include <strings.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "core/ShmConfig.h"
#include "support/BuildSettings.h"
#include "support/Hierarchical.h"
#include "support/QdError.h"

// Keywords are ASCII: their case is folded without the locale.
static char upper(char c) {
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

static std::string upper(std::string s) {
    for (char& c : s)
        c = upper(c);
    return s;
}

// A carriage return counts as a blank, so a file with CRLF line ends yields the same values. A
// string of blanks gives "".
static std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

static std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// An unset keyword (NULL) is false, and so is other text such as "on" or "2".
static bool truth(const char* v) {
    return v && (!strcasecmp(v, "true") || !strcasecmp(v, "yes") || !strcmp(v, "1"));
}

// The result points into the map: it is good only until the keyword is set again or the stanza is
// replaced or destroyed.
const char* Stanza::value(const char* keyword) const {
    // Every machine's ports and settings are looked up at every start: the
    // key is folded in place rather than in a new string.
    char key[64];
    size_t n = 0;
    for (; keyword[n] && n < sizeof key; n++)
        key[n] = upper(keyword[n]);
    // A character left at keyword[n] means the buffer filled up first: a keyword of 65 characters
    // or more is folded in a new string, while one of exactly 64 still fits. The map's std::less<>
    // lets find take the string_view without building a key.
    auto it = keyword[n] ? values_.find(upper(keyword)) : values_.find(std::string_view(key, n));
    return it == values_.end() ? nullptr : it->second.c_str();
}

// A keyword set twice keeps its last value. The folding must match that of value(), or the entry
// is not found.
void Stanza::set(const std::string& keyword, const std::string& value) {
    values_[upper(keyword)] = value;
}

static QdError* file_error(const std::string& path, int line, const std::string& what) {
    std::string t = path + (line > 0 ? ":" + std::to_string(line) : "") + ": " + what;
    return new QdError(1, t.c_str());
}

// Reads KEYWORD = value lines and [type name] stanza headers. Stanzas are
// refused where the file allows none.
// A configuration file is read whole; one larger than this is no
// configuration.
static const off_t MAX_CONFIG_FILE = 16 << 20;

// The text of a regular file of at most MAX_CONFIG_FILE bytes: a device or
// a FIFO named as a configuration file neither hangs nor fills the memory.
static bool read_config_file(const std::string& path, std::string& text, QdError** err) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (err) *err = file_error(path, 0, std::string("cannot be opened: ") + strerror(errno));
        return false;
    }
    struct stat st;
    const char* why = nullptr;
    // The check is made on the open descriptor, so it holds for the very file that is read, even
    // if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        why = "is not a regular file";
    else if (st.st_size > MAX_CONFIG_FILE)
        why = "is larger than 16 MB";
    text.clear();
    char buf[65536];
    ssize_t n = 0;
    // A reason found above skips the loop. The size is tested again here because the file can grow
    // after fstat.
    while (!why && (n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            why = "cannot be read";
        else if ((off_t)(text.size() + (size_t)n) > MAX_CONFIG_FILE)
            why = "is larger than 16 MB";
        else
            text.append(buf, (size_t)n);
    }
    close(fd);
    if (why && err) *err = file_error(path, 0, why);
    return !why;
}

// After an error, global and out keep what the earlier lines gave, so callers drop or reset them.
// out may be NULL only when stanzas is false, as a header is then refused before out is used.
static bool parse_file(const std::string& path, bool stanzas, Stanza& global,
                       std::vector<Stanza>* out, QdError** err) {
    std::string text;
    if (!read_config_file(path, text, err)) return false;
    std::istringstream in(text);
    Stanza* current = &global;
    std::string line;
    for (int n = 1; std::getline(in, line); n++) {
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        if (t[0] == '[') {
            // "[machine node1]" gives the words "machine" and "node1". A header without the
            // closing bracket gives no words and is refused by the count below.
            std::vector<std::string> w =
                t.back() == ']' ? words(t.substr(1, t.size() - 2)) : std::vector<std::string>{};
            if (!stanzas || w.size() != 2) {
                if (err) *err = file_error(path, n, "a stanza header is \"[type name]\"");
                return false;
            }
            // Growing the vector can move its elements, so current is taken anew from back() after
            // each header.
            out->emplace_back(w[0], w[1]);
            current = &out->back();
            continue;
        }
        // The first '=' divides the line: "A = b=c" sets A to "b=c", and "A =" sets it to an empty
        // value. A line without '=' gets an empty key and is refused.
        size_t eq = t.find('=');
        std::string key = eq == std::string::npos ? "" : trim(t.substr(0, eq));
        if (key.empty() || key.find_first_of(" \t") != std::string::npos) {
            if (err) *err = file_error(path, n, "expected \"KEYWORD = value\"");
            return false;
        }
        current->set(key, trim(t.substr(eq + 1)));
    }
    return true;
}

bool QdMasterConfig::environmentTrusted() {
    // Decided once for the process, at the first call; later changes of the user id do not alter
    // it.
    static const bool trusted = [] {
        uid_t real = getuid();
        if (!getauxval(AT_SECURE) || real == 0) return true;
        // The administrative user as the fixed file names it; the caller's
        // environment cannot choose the file that decides.
        Stanza keys;
        const char* user = "quend";
        // The fixed path is given directly because path() calls this function and would enter the
        // initializer again. If the file cannot be read, the default user stays. keys must outlive
        // user, which may point into it.
        if (parse_file(QD_MASTER_CONFIG, false, keys, nullptr, nullptr))
            if (const char* v = keys.value("QuendUserid")) user = v;
        struct passwd pw, *res = nullptr;
        char buf[4096];
        // A failed lookup or an unknown user counts as not trusted.
        return getpwnam_r(user, &pw, buf, sizeof buf, &res) == 0 && res && res->pw_uid == real;
    }();
    return trusted;
}

const char* QdMasterConfig::path() {
    const char* p = environmentTrusted() ? std::getenv("QUEND_CONFIG") : nullptr;
    // An empty QUEND_CONFIG is treated like an unset one.
    return p && *p ? p : QD_MASTER_CONFIG;
}

std::unique_ptr<QdMasterConfig> QdMasterConfig::read(QdError** err) {
    auto m = std::make_unique<QdMasterConfig>();
    if (!parse_file(path(), false, m->keys_, nullptr, err)) return nullptr;
    return m;
}

// Without QuendConfigFile the file is looked for in the administrative user's home: /home/quend
// gives /home/quend/Quend_config. An unknown user gives "", which callers report as an error.
std::string QdMasterConfig::clusterConfigFile() const {
    if (const char* f = value("QuendConfigFile")) return f;
    const char* user = value("QuendUserid");
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwnam_r(user ? user : "quend", &pw, buf, sizeof buf, &res) == 0 && res)
        return std::string(res->pw_dir) + "/Quend_config";
    return "";
}

QdMCluster* QdCluster::getMCluster() {
    if (mcluster_) mcluster_->get_ref(nullptr);
    return mcluster_;
}

// The newline keeps type and name apart, as neither can hold one when read from a file line. Only
// the type is folded, so names compare with their case.
std::string QdCluster::key(const std::string& type, const std::string& name) {
    std::string k = type;
    for (char& c : k)
        c = (char)std::tolower((unsigned char)c);
    return k + '\n' + name;
}

// Positions are stored instead of pointers because the vector may move its stanzas. emplace leaves
// an existing key alone, so the first of two equal stanzas is the one found.
void QdCluster::index() {
    index_.clear();
    for (size_t i = 0; i < stanzas_.size(); i++)
        index_.emplace(key(stanzas_[i].type(), stanzas_[i].name()), i);
}

const Stanza* QdCluster::stanza(const char* type, const char* name) const {
    if (!type || !name) return nullptr;
    auto it = index_.find(key(type, name));
    // The bounds test covers an index older than the stanza list.
    return it == index_.end() || it->second >= stanzas_.size() ? nullptr : &stanzas_[it->second];
}

// Atomic, so configurations created in different threads still get different numbers; the first is
// 1.
unsigned long QdConfig::nextSerial() {
    static std::atomic<unsigned long> serial{0};
    return ++serial;
}

// Objects handed out by getMCluster() or configStats() live on while their holders keep their
// references.
QdConfig::~QdConfig() {
    if (cluster_.mcluster_) cluster_.mcluster_->rel_ref(nullptr);
    if (stats_) stats_->rel_ref(nullptr);
}

QdConfigStats* QdConfig::configStats() {
    if (stats_) stats_->get_ref(nullptr);
    return stats_;
}

// Unset keywords leave the defaults, empty host lists and port 0.
static QdRemoteCluster describe(const Stanza& s) {
    QdRemoteCluster c;
    c.name = s.name().c_str();
    if (const char* v = s.value("inbound_hosts")) c.inbound_hosts = v;
    if (const char* v = s.value("outbound_hosts")) c.outbound_hosts = v;
    if (const char* v = s.value("inbound_schedd_port")) c.inbound_schedd_port = std::atoi(v);
    return c;
}

// A parse error frees the half-filled configuration; on success the caller owns the result. The
// master file and the statistics are not set here but by load().
QdConfig* QdConfig::loadFile(const char* path, QdError** err) {
    auto cfg = std::make_unique<QdConfigApi>();
    QdCluster& c = cfg->cluster_;
    if (!parse_file(path, true, c.global_, &c.stanzas_, err)) return nullptr;
    cfg->finish();
    return cfg.release();
}

int QdConfig::readConfigFiles(QdError** err) {
    std::unique_ptr<QdMasterConfig> m = QdMasterConfig::read(err);
    if (!m) return 0;
    std::string file = m->clusterConfigFile();
    if (file.empty()) {
        if (err)
            *err = file_error(QdMasterConfig::path(), 0, "names no cluster configuration file");
        return 0;
    }
    // Nothing is cleared until the master file has been read and names a cluster file, so a
    // failure before this point leaves the present configuration as it was.
    initialize();
    if (!parse_file(file, true, cluster_.global_, &cluster_.stanzas_, err)) {
        // Drops the keywords and stanzas taken in before the line that failed.
        initialize();
        return 0;
    }
    finish();
    master_ = std::move(m);
    return 1;
}

void QdConfig::initialize() {
    if (cluster_.mcluster_) cluster_.mcluster_->rel_ref(nullptr);
    cluster_.mcluster_ = nullptr;
    cluster_.global_ = Stanza();
    cluster_.stanzas_.clear();
    cluster_.index_.clear();
    cluster_.name_.clear();
    cluster_.log_dir_.clear();
    cluster_.central_managers_.clear();
    cluster_.resource_managers_.clear();
    cluster_.region_managers_.clear();
}

// May run again on the same object. The three flags are set anew each time, while the log
// directory and manager lists change only when their keyword is present.
void QdConfig::finish() {
    QdCluster& c = cluster_;
    c.index();
    if (const char* log = c.global_.value("LOG")) c.log_dir_ = log;
    if (const char* cm = c.global_.value("CENTRAL_MANAGER_LIST")) c.central_managers_ = words(cm);
    if (const char* rm = c.global_.value("RESOURCE_MANAGER_LIST")) c.resource_managers_ = words(rm);
    if (const char* rm = c.global_.value("REGION_MANAGER_LIST")) c.region_managers_ = words(rm);
    c.scale_across_ = truth(c.global_.value("SCALE_ACROSS_SCHEDULING"));
    c.core_span_ = truth(c.global_.value("CORE_SPAN_SUPPORT"));
    c.holdfast_ = truth(c.global_.value("HOLDFAST_ENABLEMENT"));
    // The fan-out is a static member: finishing a configuration that sets this keyword changes it
    // for the whole process.
    if (const char* f = c.global_.value("HIERARCHICAL_FANOUT"))
        HierarchicalCommunique::global_fanout = std::atoi(f);
    // Gives up the reference of an earlier run before a new object is built.
    if (c.mcluster_) {
        c.mcluster_->rel_ref(nullptr);
        c.mcluster_ = nullptr;
    }
    c.name_.clear();

    QdMCluster* mc = nullptr;
    for (const Stanza& s : c.stanzas_) {
        if (strcasecmp(s.type().c_str(), "cluster")) continue;
        if (!mc) mc = new QdMCluster;
        if (truth(s.value("local"))) {
            mc->local_ = describe(s);
            if (truth(s.value("main_scale_across_cluster")))
                mc->flags_ |= QdMCluster::MAIN_SCALE_ACROSS;
            c.name_ = s.name().c_str();
        } else {
            mc->remotes_.push_back(describe(s));
        }
    }
    // No reference has been taken yet, so the object is deleted directly instead of released.
    if (mc && c.name_.empty()) { // no local cluster: not a multicluster
        delete mc;
        mc = nullptr;
    }
    if (mc) {
        // This is the configuration's own reference, given up by initialize(), the destructor or
        // the next finish().
        mc->get_ref(nullptr);
        c.mcluster_ = mc;
    }
}

string QdConfig::mclusterName() const {
    return cluster_.mcluster_ ? cluster_.name_ : string("");
}

QdMasterConfigRecord QdMasterConfig::record() const {
    QdMasterConfigRecord r;
    const char* db = value("QuendDB");
    const char* hosts = value("QuendConfig");
    // One source is chosen: a database other than "none", else configuration hosts, else files.
    // The key bit is added independently: QuendDB = none, QuendConfig = h1 h2 and a
    // QuendConfigShmKey give 4 | 8 = 12.
    if (db && *db && strcasecmp(db, "none")) {
        r.source_flags = QdMasterConfigRecord::SOURCE_DB;
        r.database_name = db;
    } else if (hosts && !words(hosts).empty()) {
        r.source_flags = QdMasterConfigRecord::SOURCE_HOSTS;
    } else {
        r.source_flags = QdMasterConfigRecord::SOURCE_FILES;
    }
    if (hosts)
        for (const std::string& h : words(hosts))
            r.config_hosts.push_back(string(h.c_str()));
    if (const char* u = value("QuendUserid")) r.user = u;
    if (const char* g = value("QuendGroupid")) r.group = g;
    if (const char* k = value("QuendConfigShmKey")) {
        r.source_flags |= QdMasterConfigRecord::SOURCE_SHM_KEY;
        // Base 0 accepts C notation: "0x10" is 16 and "010" is 8. A result of 0 leaves the choice
        // to configuredShmKey().
        r.shm_key = (int)std::strtol(k, nullptr, 0);
    }
    r.path = QdMasterConfig::path();
    if (const char* p = value("MASTER_CONFIG_PORT")) {
        int port = std::atoi(p);
        // A port outside 1 to 65535 is ignored and leaves -1, the mark for unset.
        if (port > 0 && port < 65536) r.config_port = port;
    }
    if (const char* m = value("MUNGE_SOCKET")) r.munge_socket = m;
    return r;
}

QdMasterConfigRecord* QdConfig::masterConfig() {
    std::unique_ptr<QdMasterConfig> m = QdMasterConfig::read(nullptr);
    if (!m) return nullptr;
    return new QdMasterConfigRecord(m->record());
}

// The order is a non-zero key of the file, then QUEND_SHM_KEY read as decimal, then one derived
// from the path. The derived key is not 0, so 0 can only mean that no key is configured.
int QdConfig::configuredShmKey(const QdMasterConfigRecord& r) {
    if (!(r.source_flags & QdMasterConfigRecord::SOURCE_SHM_KEY)) return 0;
    if (r.shm_key != 0) return r.shm_key;
    const char* env = QdMasterConfig::environmentTrusted() ? std::getenv("QUEND_SHM_KEY") : nullptr;
    int k = env ? std::atoi(env) : 0;
    return k != 0 ? k : generateShmKey(1);
}

int QdConfig::generateShmKey(int seed) {
    // Keys of one machine's master files differ, so that the clusters of
    // several files (tests, personal clusters) keep apart.
    char resolved[PATH_MAX];
    const char* p = QdMasterConfig::path();
    // Symbolic links to one master file thus give the same key; a path that cannot be resolved is
    // hashed as it stands.
    if (realpath(p, resolved)) p = resolved;
    // A 32-bit FNV-1a hash, whose unsigned products wrap by design. The seed goes in as one last
    // value, so another seed gives another key for the same path.
    uint32_t h = 2166136261u;
    for (const char* c = p; *c; c++)
        h = (h ^ (unsigned char)*c) * 16777619u;
    h = (h ^ (uint32_t)seed) * 16777619u;
    // Clearing the top bit keeps the key from being negative as an int. Since 0 means no key, it
    // is replaced: seed 1 gives 2.
    h &= 0x7fffffffu;
    return h == 0 ? 1 + seed : (int)h;
}

int QdConfig::configurator_force_parse = 0;

QdConfig* QdConfig::load(QdError** err) {
    std::unique_ptr<QdMasterConfig> m = QdMasterConfig::read(err);
    if (!m) return nullptr;
    // Both a forced parse and a missing key give 0 and skip the segment. If no configuration comes
    // from the segment, loading goes on with the source itself.
    if (int key = configurator_force_parse ? 0 : configuredShmKey(m->record())) {
        if (QdConfig* cfg = loadFromShm(key, QdMasterConfig::path())) {
            cfg->master_ = std::move(m);
            return cfg;
        }
    }
    QdMasterConfigRecord rec = m->record();
    if (rec.source_flags & QdMasterConfigRecord::SOURCE_DB) {
        QdConfig* cfg = loadFromDB(rec.database_name.data(), err);
        if (cfg) {
            // The statistics read *m, so they are taken before the move below empties it. The
            // serial stored with them is the one this configuration was loaded at.
            cfg->stats_ = QdConfigStats::current(*m);
            cfg->stats_->db_serial = cfg->db_serial_;
            cfg->master_ = std::move(m);
        }
        // A database that cannot be read ends the load with NULL; the cluster file is not tried in
        // its place.
        return cfg;
    }
    std::string file = m->clusterConfigFile();
    if (file.empty()) {
        if (err)
            *err = file_error(QdMasterConfig::path(), 0, "names no cluster configuration file");
        return nullptr;
    }
    QdConfig* cfg = loadFile(file.c_str(), err);
    if (cfg) {
        // As above, the statistics need the master file before it is moved away.
        cfg->stats_ = QdConfigStats::current(*m);
        cfg->master_ = std::move(m);
    }
    return cfg;
}
