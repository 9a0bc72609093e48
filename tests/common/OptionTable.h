#ifndef QD_TEST_OPTIONTABLE_H
#define QD_TEST_OPTIONTABLE_H

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace qdtest {

// One command line of an option table: the exit status it must give, and a
// regular expression over the whole of its output.
struct OptionCase {
    std::vector<std::string> args;
    int status;
    std::string out;
};

// t with every character a regular expression gives a meaning escaped.
inline std::string quoted(const std::string& t) {
    return std::regex_replace(t, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// r (with exit_code, out and err) checked against c.
template <class R> void expect_option_case(const OptionCase& c, const R& r) {
    EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
    EXPECT_TRUE(std::regex_match(r.out, std::regex(c.out))) << r.out;
}

} // namespace qdtest

#endif
