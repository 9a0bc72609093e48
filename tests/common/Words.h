#ifndef QD_TEST_WORDS_H
#define QD_TEST_WORDS_H

#include <string>
#include <utility>
#include <vector>

namespace qdtest {

// A NULL-terminated array of writable words, as argv or the word arrays the
// command line parsers build.
class Words {
  public:
    Words(std::vector<std::string> w) : store_(std::move(w)) {
        for (std::string& s : store_)
            ptrs_.push_back(s.data());
        ptrs_.push_back(nullptr);
    }
    char** get() { return ptrs_.data(); }
    // How far a cursor moved from the start.
    int offset(char** cursor) { return (int)(cursor - ptrs_.data()); }
    const std::string& operator[](int i) const { return store_[i]; }

  private:
    std::vector<std::string> store_;
    std::vector<char*> ptrs_;
};

} // namespace qdtest

#endif
