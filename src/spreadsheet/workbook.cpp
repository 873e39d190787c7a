/*
 * Adds, counts and filters the sheets a workbook owns, each held through a unique_ptr in one
 * ordered vector. Worksheets and chart sheets are told apart by kind().
 */
#include "spreadsheet/workbook.h"

#include <algorithm>

namespace tessaro::sheet {

Worksheet& Workbook::addWorksheet(std::string name) {
    auto sheet = std::make_unique<Worksheet>(*this, strings_, std::move(name));
    Worksheet& ref = *sheet;
    // The returned reference stays valid as the vector grows, because each sheet is a separate
    // heap object. It dangles once deleteCharts() removes that sheet.
    sheets_.push_back(std::move(sheet));
    return ref;
}

ChartSheet& Workbook::addChartSheet(std::string name) {
    auto sheet = std::make_unique<ChartSheet>(*this, std::move(name));
    ChartSheet& ref = *sheet;
    sheets_.push_back(std::move(sheet));
    return ref;
}

int Workbook::chartCount() const {
    return static_cast<int>(std::count_if(sheets_.begin(), sheets_.end(), [](const auto& s) {
        return s->kind() == SheetKind::Chart;
    }));
}

void Workbook::deleteCharts() {
    std::erase_if(sheets_, [](const auto& s) { return s->kind() == SheetKind::Chart; });
}

std::vector<Worksheet*> Workbook::worksheets() const {
    std::vector<Worksheet*> out;
    for (const auto& s : sheets_)
        if (s->kind() == SheetKind::Worksheet)
            out.push_back(static_cast<Worksheet*>(s.get()));
    return out;
}

}  // namespace tessaro::sheet
