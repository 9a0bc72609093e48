/*
 * Fills the shared dispRecs table with the default heading and numbers of each listing column.
 * qdq_run_cycles calls init_default_disp_recs at the start of every cluster's cycle, so changes
 * made to the rows in one cycle do not last into the next. Rows are placed by fixed index, and a
 * listing's columns are a block of neighbouring rows.
 */
#include "StepStatus.h"

// Needs at least 60 elements, since the highest row written below is 59.
DISPLAY_RECORD dispRecs[QDQ_DISP_RECS];

// Rows 0-6 the standard table, 7-11 -p, 12-19 -x, 20-27 -b, 28-59 the
// categories of -f and -r (row 35 has none).
void init_default_disp_recs() {
    // Clears every row first, so row 35, which no call below fills, is empty as well.
    for (DISPLAY_RECORD& r : dispRecs)
        r = DISPLAY_RECORD{};
    set_disp_rec(&dispRecs[0], "Id", 14, 757, 24);
    set_disp_rec(&dispRecs[1], "Owner", 14, 758, 10);
    set_disp_rec(&dispRecs[2], "Submitted", 14, 759, 11);
    set_disp_rec(&dispRecs[3], "ST", 14, 760, 2);
    set_disp_rec(&dispRecs[4], "PRI", 14, 761, 3);
    set_disp_rec(&dispRecs[5], "Class", 14, 762, 12);
    set_disp_rec(&dispRecs[6], "Running On", 14, 763, -11);
    set_disp_rec(&dispRecs[7], "Event", 14, 827, 5);
    set_disp_rec(&dispRecs[8], "Time", 14, 822, 11);
    set_disp_rec(&dispRecs[9], "Preemptor", 14, 823, 64);
    set_disp_rec(&dispRecs[10], "Preemptor End", 14, 824, 14);
    set_disp_rec(&dispRecs[11], "ST", 14, 825, 2);
    // Headings recur between blocks with their own numbers: Class ends in 8 for row 17 but in 12
    // for row 5. A change to one block does not reach the others.
    set_disp_rec(&dispRecs[12], "Id", 14, 757, 17);
    set_disp_rec(&dispRecs[13], "Owner", 14, 758, 9);
    set_disp_rec(&dispRecs[14], "Submitted", 14, 759, 11);
    set_disp_rec(&dispRecs[15], "ST", 14, 760, 2);
    set_disp_rec(&dispRecs[16], "PRI", 14, 761, 3);
    set_disp_rec(&dispRecs[17], "Class", 14, 762, 8);
    set_disp_rec(&dispRecs[18], "Running On", 14, 763, 10);
    set_disp_rec(&dispRecs[19], "Job CPU", 14, 764, 13);
    set_disp_rec(&dispRecs[20], "Id", 14, 757, 24);
    set_disp_rec(&dispRecs[21], "Owner", 14, 758, 10);
    set_disp_rec(&dispRecs[22], "Submitted", 14, 759, 11);
    set_disp_rec(&dispRecs[23], "QD", 14, 765, 2);
    set_disp_rec(&dispRecs[24], "CS", 14, 766, 2);
    set_disp_rec(&dispRecs[25], "PT", 14, 767, 2);
    set_disp_rec(&dispRecs[26], "Partition", 14, 768, -16);
    set_disp_rec(&dispRecs[27], "Size", 14, 769, -6);
    set_disp_rec(&dispRecs[28], "Job Name", 14, 147, 20);
    set_disp_rec(&dispRecs[29], "Step Name", 14, 148, 20);
    set_disp_rec(&dispRecs[30], "Step Id", 14, 149, 24);
    set_disp_rec(&dispRecs[31], "Owner", 14, 150, 11);
    set_disp_rec(&dispRecs[32], "ST", 14, 151, 2);
    set_disp_rec(&dispRecs[33], "Queue Date", 14, 152, 11);
    set_disp_rec(&dispRecs[34], "Disp. Date", 14, 153, 11);
    // The index skips 35 on purpose of position: closing the gap would move every later category
    // down by one.
    set_disp_rec(&dispRecs[36], "Comp. Date", 14, 154, 11);
    set_disp_rec(&dispRecs[37], "Hold Until", 14, 155, 11);
    set_disp_rec(&dispRecs[38], "CC", 14, 156, 3);
    set_disp_rec(&dispRecs[39], "PRI", 14, 157, 3);
    set_disp_rec(&dispRecs[40], "Im.Size", 14, 158, 11);
    set_disp_rec(&dispRecs[41], "Type", 14, 159, 4);
    set_disp_rec(&dispRecs[42], "NM", 14, 160, 4);
    set_disp_rec(&dispRecs[43], "NW", 14, 161, 4);
    set_disp_rec(&dispRecs[44], "Class", 14, 162, 10);
    set_disp_rec(&dispRecs[45], "QD Group", 14, 163, 10);
    set_disp_rec(&dispRecs[46], "Unix Group", 14, 164, 10);
    set_disp_rec(&dispRecs[47], "Account", 14, 165, 8);
    set_disp_rec(&dispRecs[48], "Running On", 14, 166, 24);
    set_disp_rec(&dispRecs[49], "Reservation ID", 14, 622, 24);
    set_disp_rec(&dispRecs[50], "Scheduling Cluster", 14, 657, 18);
    set_disp_rec(&dispRecs[51], "Submitting Cluster", 14, 658, 18);
    set_disp_rec(&dispRecs[52], "User Requested Cluster", 14, 659, 24);
    set_disp_rec(&dispRecs[53], "Submitting User", 14, 662, 18);
    set_disp_rec(&dispRecs[54], "Sending Cluster", 14, 681, 18);
    set_disp_rec(&dispRecs[55], "Favored Job", 14, 770, 11);
    set_disp_rec(&dispRecs[56], "CS", 14, 766, 2);
    // Rows 56 to 59 repeat the headings of rows 24 to 27, but Partition has 16 here and -16 in row
    // 26.
    set_disp_rec(&dispRecs[57], "PT", 14, 767, 2);
    set_disp_rec(&dispRecs[58], "Partition", 14, 768, 16);
    set_disp_rec(&dispRecs[59], "Size", 14, 769, -6);
}
