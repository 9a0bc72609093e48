/*
 * Gives a test a fresh directory under TMPDIR, or /tmp when that is unset or empty, and helpers to
 * fill it. Failures in setting up throw, while removal at the end ignores errors.
 */
#ifndef QD_TEST_TEMPDIR_H
#define QD_TEST_TEMPDIR_H

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qdtest {

// A private directory, removed with everything in it when the object ends.
class TempDir {
  public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qdtest-XXXXXX";
        // mkdtemp replaces the X's in place, so tmpl holds the real name only after this call.
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        // FTW_DEPTH visits contents before their directory, which must be empty to be removed;
        // FTW_PHYS removes symbolic links without following them.
        nftw(
            path_.c_str(),
            [](const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Writes a file below the directory (its directories must exist).
    std::string write(const std::string& name, const std::string& text, mode_t mode = 0644) const {
        std::string p = file(name);
        FILE* f = std::fopen(p.c_str(), "wb");
        if (!f) throw std::runtime_error("cannot write " + p);
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // Buffered text may fail to reach the disk only at fclose, so its result counts too.
        ok = std::fclose(f) == 0 && ok;
        // chmod sets the exact mode, whatever the umask took away at creation.
        if (!ok || chmod(p.c_str(), mode) != 0) throw std::runtime_error("cannot write " + p);
        return p;
    }

    // Unlike in write, the umask still narrows this mode.
    std::string mkdir(const std::string& name, mode_t mode = 0755) const {
        std::string p = file(name);
        if (::mkdir(p.c_str(), mode) != 0) throw std::runtime_error("cannot create " + p);
        return p;
    }

  private:
    std::string path_;
};

} // namespace qdtest

#endif
