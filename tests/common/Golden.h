#ifndef QD_TEST_GOLDEN_H
#define QD_TEST_GOLDEN_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace qdtest {

// The text of the golden file dir/name; with update_env (QD_UPDATE_GOLDEN
// unless named) set in the environment the file is first written from actual.
inline std::string golden(const std::string& dir, const std::string& name,
                          const std::string& actual, const char* update_env = "QD_UPDATE_GOLDEN") {
    std::string path = dir + "/" + name;
    if (std::getenv(update_env)) std::ofstream(path, std::ios::binary) << actual;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace qdtest

#endif
