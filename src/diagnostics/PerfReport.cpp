#include "src/diagnostics/PerfReport.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace zel5 {

namespace {

struct ReportRow {
    const std::string* name;
    TimingEntry entry;
};

} // namespace

/// \brief Formats the report table.
///
/// Columns: name left in 30, percent of the end-to-end time right in 15 with
/// two decimals and a '%' appended (so the figures stand one place right of
/// their heading), total right in 15, time per call right in 18, calls right
/// in 15. Percent and time per call are computed in single precision; the
/// time per call is truncated. Rows with equal totals are all kept, in name
/// order so that the report is reproducible.
/// \param table the timing table
/// \param e2eUs the end-to-end time the percentages refer to (0 prints inf or nan)
/// \return header line followed by the rows
std::vector<std::string> perfReportLines(const TimingTable& table, uint64_t e2eUs) {
    std::vector<std::string> lines;
    lines.reserve(table.size() + 1);

    std::ostringstream header;
    header << std::left << std::setw(30) << "NAME" << std::right << std::setw(15) << "PERCENT" << std::setw(15)
           << "TOTAL(us)" << std::setw(18) << "TIME(us/call)" << std::setw(15) << "#CALLS";
    lines.push_back(header.str());

    std::vector<ReportRow> rows;
    rows.reserve(table.size());
    for (const auto& [name, entry] : table)
        rows.push_back({&name, entry});
    std::sort(rows.begin(), rows.end(), [](const ReportRow& a, const ReportRow& b) {
        if (a.entry.totalUs != b.entry.totalUs)
            return a.entry.totalUs > b.entry.totalUs;
        return *a.name < *b.name;
    });

    const float e2e = static_cast<float>(e2eUs);
    for (const ReportRow& row : rows) {
        const float total = static_cast<float>(row.entry.totalUs);
        const float percent = total * 100.0f / e2e;
        const auto perCall = static_cast<uint64_t>(total / static_cast<float>(row.entry.calls));
        std::ostringstream line;
        line << std::left << std::setw(30) << *row.name << std::right << std::setw(15) << std::fixed
             << std::setprecision(2) << percent << '%' << std::setw(15) << row.entry.totalUs << std::setw(18) << perCall
             << std::setw(15) << row.entry.calls;
        lines.push_back(line.str());
    }
    return lines;
}

} // namespace zel5
