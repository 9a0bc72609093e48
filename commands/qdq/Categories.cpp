// The category keywords of -f and -r and their field bits.
#include <cstring>

#include "Lists.h"

int CheckUserFormat(char* word, int* bits, int index, int* bit) {
    static const char* const keywords[] = {
        "jn", "sn", "id", "o",  "st", "dq", "dd", "dc", "dh", "cc",    "p",
        "is", "jt", "nh", "nw", "c",  "gl", "gu", "a",  "h",  "R",     "X",
        "Xs", "Xk", "Xu", "Xf", "fj", "CS", "PT", "CB", "CZ", nullptr,
    };
    for (int k = 0; keywords[k]; k++) {
        if (std::strcmp(word, keywords[k]) != 0) continue;
        // Bit 128 belongs to no keyword.
        *bit = (int)(1u << (k < 7 ? k : k + 1));
        for (int i = 0; i < index; i++)
            if (bits[i] == *bit) return -2;
        return 0;
    }
    *bit = -1;
    return -1;
}
