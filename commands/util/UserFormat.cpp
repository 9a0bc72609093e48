/*
 * Collects the leading % arguments of a list into category codes through CheckUserFormat, leaving
 * the caller's cursor at the first argument that does not begin with %.
 */
#include "Lists.h"
#include "support/Dprintf.h"
#include "support/Nls.h"

int GetUserFormatList(char*** cursor, int* bits, int size, int* count) {
    *count = 0;
    if (!cursor || !*cursor || !**cursor) return -1;
    int rc = 0, i = 0;
    for (; **cursor && (**cursor)[0] == '%'; i++, (*cursor)++) {
        if (i >= size) { // no room left: the list cannot be taken
            // The argument is still consumed and counted: with size 2 and three % arguments, count
            // ends at 3, bits holds two entries and -1 is returned.
            rc = -1;
            continue;
        }
        int bit = -1;
        // A rejected category does not stop the scan, so later bad ones are reported in the same
        // run.
        int r = CheckUserFormat(**cursor + 1, bits, i, &bit);
        if (r == -1) {
            dprintfx(0x83, 15, 88,
                     "%1$s: 2512-296 An invalid category associated with -f or -r option has "
                     "been specified.\n",
                     qd_program_name());
            rc = -1;
        } else if (r == -2) {
            dprintfx(0x83, 15, 85,
                     "%1$s: 2512-293 A duplicate category associated with -f or -r option has "
                     "been specified.\n",
                     qd_program_name());
            rc = -1;
        }
        bits[i] = bit;
    }
    *count = i;
    return rc;
}
