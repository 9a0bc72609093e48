#ifndef QD_RECURRINGSCHEDULE_H
#define QD_RECURRINGSCHEDULE_H

#include <functional>
#include <string>
#include <vector>

// The occurrences of a recurring reservation: a crontab schedule
// "minute hour day_of_month month day_of_week" read in local time, whose
// occurrences are numbered from 0, the first at or after the series'
// start. A day is one of the schedule when its day of the month, its month
// and its day of the week are all allowed. A local time that a change to
// daylight-saving time skips is no occurrence; one that the change back
// repeats is one occurrence, the earlier.
class RecurringSchedule {
  public:
    RecurringSchedule() = default;
    RecurringSchedule(const std::string& crontab, long start);
    bool valid() const { return valid_; }

    // The start of occurrence n; -1 when there is none.
    long timeAtIndex(int n) const;
    // The number of the occurrence that starts at t; -1 when none does.
    int indexAtTime(long t) const;
    // The start of the first occurrence at or after t; -1 when none.
    long nextOccurrence(long t) const;
    // The number of the first occurrence that starts at or after t (-1
    // when none), found without counting from the start where it can.
    int indexAtOrAfter(long t) const;

    // Calls fn(number, start) for each occurrence that starts at or after
    // t, in order, until fn returns false.
    void occurrencesFrom(long t, const std::function<bool(int, long)>& fn) const;

    // 0 every day, 1 days of the week, 2 days of the month, 3 months.
    int period() const;
    // Descriptions for the long listing; each may be empty.
    std::string timesOfTheDay() const;
    std::string daysOfTheWeek() const;
    std::string daysOfTheMonth() const;
    std::string months() const;
    // How many occurrences one period holds.
    int calcOccurrenceNumInOnePeriod() const;

    // The values one crontab field allows within lo..hi, ascending; false
    // when the field is not valid.
    static bool field(const std::string& text, int lo, int hi, std::vector<int>& out);
    // The values as a crontab field: runs as ranges, every value as "*".
    static std::string fieldText(const std::vector<int>& values, int lo, int hi);
    // The crontab text whose every occurrence is minutes later (earlier
    // when negative), as a change of the minute and hour fields gives it;
    // "" when no such change does (the occurrences would change days, or
    // the minutes would fall into different hours).
    static std::string shifted(const std::string& crontab, int minutes);

  private:
    // The number of occurrences that start before t, counted a day at a
    // time.
    int countBefore(long t) const;
    bool dayMatches(int mday, int mon, int wday) const;
    // Calls fn(time) for each occurrence at or after from, in order, until
    // fn returns false or the search ends.
    template <class F> void walk(long from, F fn) const;

    bool valid_ = false;
    long start_ = 0;
    std::vector<int> minutes_, hours_, mdays_, months_, wdays_;
    bool allMdays_ = true, allMonths_ = true, allWdays_ = true;
};

#endif
