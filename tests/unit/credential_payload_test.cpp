// What a credential's payload says of a request and of an answer: commands
// and daemons of different builds must make the same digest of the same
// bytes.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "core/Identity.h"

namespace {

sockaddr_in receiver(const char* addr, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, addr, &to.sin_addr);
    return to;
}

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)((i * 7) & 0xff);
    return s;
}

} // namespace

// The digests are SHA-256 of kind, code (four bytes, most significant
// first), receiver or request credential, and body, written out by another
// implementation.
TEST(CredentialPayload, IsTheDigestOfCodeReceiverAndBody) {
    struct Case {
        const char* what;
        int code;
        const char* addr;
        int port;
        std::string body;
        const char* expected;
    } cases[] = {
        {"a short body", 50, "127.0.0.1", 9605, "abc",
         "Q725f122c9199c3ac867e55c7cca7a8e7ef630d8a25af2c0d78904d1f53589d4a"},
        {"a body of several blocks", 195, "10.1.2.3", 1, pattern(1000),
         "Q57b3b4c59d1b06f29bef5684c058c99441a9e134597b42d40dc4803bed615a02"},
        {"no body and a negative code", -1, "127.0.0.1", 9605, "",
         "Q65aaddb0038f58b8b79e6f7d93bf266c7ed95ca005035d587b35f2541294e8ac"},
    };
    for (const Case& c : cases) {
        sockaddr_in to = receiver(c.addr, c.port);
        EXPECT_STREQ(c.expected,
                     QdCredential::requestPayload(c.code, to, c.body.data(), c.body.size()).data())
            << c.what;
    }
    EXPECT_STREQ("Abe206fecc7822aa8d4fe895a7fec3fe600ce6b39ef6c22268f7d0ed9cc7d32ee",
                 QdCredential::answerPayload(50, string("MUNGE:request"), "", 0).data());
}

TEST(CredentialPayload, DiffersWithEachPartOfTheRequest) {
    sockaddr_in to = receiver("127.0.0.1", 9605);
    string base = QdCredential::requestPayload(50, to, "abc", 3);
    sockaddr_in port = receiver("127.0.0.1", 9606);
    sockaddr_in host = receiver("127.0.0.2", 9605);
    EXPECT_NE(base, QdCredential::requestPayload(51, to, "abc", 3)) << "code";
    EXPECT_NE(base, QdCredential::requestPayload(50, port, "abc", 3)) << "port";
    EXPECT_NE(base, QdCredential::requestPayload(50, host, "abc", 3)) << "address";
    EXPECT_NE(base, QdCredential::requestPayload(50, to, "abd", 3)) << "body";
    EXPECT_NE(base, QdCredential::answerPayload(50, string(""), "abc", 3)) << "kind";
}
