// Stand-ins for the listings that are not built yet. qdq refuses the options
// that select them (qdq_unavailable_listing) before it asks any daemon, so
// none of these runs. Whoever builds a listing removes its stand-in here and
// its entry below.
#include "Listings.h"
#include "Qdq.h"

void Display_F_Format(int, QDQ_STEP*, int*, int) {}
void Display_R_Format(QDQ_STEP*, int*, int) {}
void DisplayStepLong(int, QDQ_STEP*, int, Job*) {}

const char* qdq_unavailable_listing(int, int display_type) {
    switch (display_type) {
    case QDQ_DISPLAY_LONG:
        return "-l";
    case QDQ_DISPLAY_USER_FORMAT:
        return "-f";
    case QDQ_DISPLAY_RAW:
        return "-r";
    default:
        return nullptr;
    }
}
