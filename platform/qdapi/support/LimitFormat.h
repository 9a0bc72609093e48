#ifndef QD_LIMITFORMAT_H
#define QD_LIMITFORMAT_H

#include "support/String.h"

// Texts of the limits that classes report (QdClass.h): a negative value or
// INT_MAX is no limit; any other value, 64 bits wide, is one.

// Seconds with the leading fields that are 0 left out: "45", "5:00",
// "1:00:00", "2+00:00:00".
string& AbbreviatedTimeFormat(string& out, long seconds);

// A pair of limits, hard then soft, as "hard, soft", each as
// FormatTimeLimit, FormatByteLimit or FormatUnitLimit (FormatUtil.h) gives
// it.
string& FormatTimeLimits(string& out, long hard, long soft);
string& FormatByteLimits(string& out, long hard, long soft);
string& FormatUnitLimits(string& out, long hard, long soft);

#endif
