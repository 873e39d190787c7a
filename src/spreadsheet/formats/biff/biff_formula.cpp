#include "spreadsheet/formats/biff/biff_formula.h"

#include <charconv>
#include <cstring>

#include "spreadsheet/cell.h"
#include "spreadsheet/cellref.h"
#include "spreadsheet/formats/biff/biff_stream.h"
#include "spreadsheet/formats/biff/biff_values.h"

namespace tessaro::sheet::formats::biff {

namespace {

// Built-in functions by their index (2.5.198.17 Ftab), with the number of
// arguments ptgFunc implies (-1: only called through ptgFuncVar).
struct Function {
    uint16_t index;
    const char* name;
    int8_t args;
};

constexpr Function kFunctions[] = {
    {0, "COUNT", -1},         {1, "IF", -1},         {2, "ISNA", 1},        {3, "ISERROR", 1},
    {4, "SUM", -1},           {5, "AVERAGE", -1},    {6, "MIN", -1},        {7, "MAX", -1},
    {8, "ROW", -1},           {9, "COLUMN", -1},     {10, "NA", 0},         {11, "NPV", -1},
    {12, "STDEV", -1},        {13, "DOLLAR", -1},    {14, "FIXED", -1},     {15, "SIN", 1},
    {16, "COS", 1},           {17, "TAN", 1},        {18, "ATAN", 1},       {19, "PI", 0},
    {20, "SQRT", 1},          {21, "EXP", 1},        {22, "LN", 1},         {23, "LOG10", 1},
    {24, "ABS", 1},           {25, "INT", 1},        {26, "SIGN", 1},       {27, "ROUND", 2},
    {28, "LOOKUP", -1},       {29, "INDEX", -1},     {30, "REPT", 2},       {31, "MID", 3},
    {32, "LEN", 1},           {33, "VALUE", 1},      {34, "TRUE", 0},       {35, "FALSE", 0},
    {36, "AND", -1},          {37, "OR", -1},        {38, "NOT", 1},        {39, "MOD", 2},
    {46, "VAR", -1},          {48, "TEXT", 2},       {56, "PV", -1},        {57, "FV", -1},
    {58, "NPER", -1},         {59, "PMT", -1},       {60, "RATE", -1},      {62, "IRR", -1},
    {63, "RAND", 0},          {64, "MATCH", -1},     {65, "DATE", 3},       {66, "TIME", 3},
    {67, "DAY", 1},           {68, "MONTH", 1},      {69, "YEAR", 1},       {70, "WEEKDAY", -1},
    {71, "HOUR", 1},          {72, "MINUTE", 1},     {73, "SECOND", 1},     {74, "NOW", 0},
    {76, "ROWS", 1},          {77, "COLUMNS", 1},    {78, "OFFSET", -1},    {82, "SEARCH", -1},
    {83, "TRANSPOSE", 1},     {86, "TYPE", 1},       {97, "ATAN2", 2},      {98, "ASIN", 1},
    {99, "ACOS", 1},          {100, "CHOOSE", -1},   {101, "HLOOKUP", -1},  {102, "VLOOKUP", -1},
    {105, "ISREF", 1},        {109, "LOG", -1},      {111, "CHAR", 1},      {112, "LOWER", 1},
    {113, "UPPER", 1},        {114, "PROPER", 1},    {115, "LEFT", -1},     {116, "RIGHT", -1},
    {117, "EXACT", 2},        {118, "TRIM", 1},      {119, "REPLACE", 4},   {120, "SUBSTITUTE", -1},
    {121, "CODE", 1},         {124, "FIND", -1},     {126, "ISERR", 1},     {127, "ISTEXT", 1},
    {128, "ISNUMBER", 1},     {129, "ISBLANK", 1},   {130, "T", 1},         {131, "N", 1},
    {140, "DATEVALUE", 1},    {141, "TIMEVALUE", 1}, {148, "INDIRECT", -1}, {162, "CLEAN", 1},
    {169, "COUNTA", -1},      {183, "PRODUCT", -1},  {184, "FACT", 1},      {190, "ISNONTEXT", 1},
    {193, "STDEVP", -1},      {194, "VARP", -1},     {197, "TRUNC", -1},    {198, "ISLOGICAL", 1},
    {212, "ROUNDUP", 2},      {213, "ROUNDDOWN", 2}, {216, "RANK", -1},     {219, "ADDRESS", -1},
    {220, "DAYS360", -1},     {221, "TODAY", 0},     {227, "MEDIAN", -1},   {228, "SUMPRODUCT", -1},
    {279, "EVEN", 1},         {285, "FLOOR", 2},     {288, "CEILING", 2},   {298, "ODD", 1},
    {276, "COMBIN", 2},       {321, "SUMSQ", -1},    {325, "LARGE", 2},     {326, "SMALL", 2},
    {336, "CONCATENATE", -1}, {337, "POWER", 2},     {342, "RADIANS", 1},   {343, "DEGREES", 1},
    {344, "SUBTOTAL", -1},    {345, "SUMIF", -1},    {346, "COUNTIF", 2},   {347, "COUNTBLANK", 1},
};

const Function* findFunction(uint16_t index) {
    for (const Function& f : kFunctions)
        if (f.index == index)
            return &f;
    return nullptr;
}

std::string quotedSheet(const std::string& name) {
    bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_'))
            plain = false;
    if (plain)
        return name;
    std::string q = "'";
    for (char c : name) {
        q += c;
        if (c == '\'')
            q += '\'';
    }
    return q + "'";
}

class Decoder {
  public:
    Decoder(const uint8_t* p, size_t n, const FormulaContext& ctx, int row, int col)
        : c_(p, n, nullptr, 0, 0, 0), ctx_(ctx), row_(row), col_(col) {}

    std::optional<std::string> run() {
        while (c_.left() > 0)
            if (!step())
                return std::nullopt;
        if (stack_.size() != 1)
            return std::nullopt;
        return stack_.back();
    }

  private:
    std::optional<std::string> sheetPrefix(uint16_t ixti) const {
        if (ixti >= ctx_.externSheets.size())
            return std::nullopt;
        const ExternSheet& x = ctx_.externSheets[ixti];
        if (x.supBook >= ctx_.supBookIsSelf.size() || !ctx_.supBookIsSelf[x.supBook])
            return std::nullopt;  // another workbook
        const auto count = static_cast<int>(ctx_.sheetNames.size());
        if (x.firstSheet < 0 || x.lastSheet < x.firstSheet || x.lastSheet >= count)
            return std::nullopt;
        const std::string& first = ctx_.sheetNames[static_cast<size_t>(x.firstSheet)];
        if (x.firstSheet == x.lastSheet)
            return quotedSheet(first) + "!";
        return quotedSheet(first + ":" + ctx_.sheetNames[static_cast<size_t>(x.lastSheet)]) + "!";
    }

    bool step() {
        const uint8_t ptg = c_.u8();
        if (const auto done = commonToken(ptg, c_, stack_))
            return *done;
        if (ptg == 0x17) {  // ptgStr
            std::string s;
            c_.shortUnicodeString(s);
            stack_.push_back(quotedText(s));
            return true;
        }
        if (ptg < 0x20 || ptg >= 0x80)
            return false;  // ptgExp (shared formulas), ptgTbl, ptgExtend, ...
        switch ((ptg & 0x1F) | 0x20) {
            case 0x24: {  // ptgRef
                const uint16_t row = c_.u16(), col = c_.u16();
                stack_.push_back(cellText(row, col));
                return true;
            }
            case 0x25: {  // ptgArea
                const uint16_t r1 = c_.u16(), r2 = c_.u16(), c1 = c_.u16(), c2 = c_.u16();
                stack_.push_back(cellText(r1, c1) + ":" + cellText(r2, c2));
                return true;
            }
            case 0x2A:  // ptgRefErr
                c_.skip(4);
                stack_.emplace_back("#REF!");
                return true;
            case 0x2B:  // ptgAreaErr
                c_.skip(8);
                stack_.emplace_back("#REF!");
                return true;
            case 0x2C: {  // ptgRefN
                const uint16_t row = c_.u16(), col = c_.u16();
                stack_.push_back(relativeCell(row, col));
                return true;
            }
            case 0x2D: {  // ptgAreaN
                const uint16_t r1 = c_.u16(), r2 = c_.u16(), c1 = c_.u16(), c2 = c_.u16();
                stack_.push_back(relativeCell(r1, c1) + ":" + relativeCell(r2, c2));
                return true;
            }
            case 0x3A: {  // ptgRef3d
                const uint16_t ixti = c_.u16(), row = c_.u16(), col = c_.u16();
                auto prefix = sheetPrefix(ixti);
                if (!prefix)
                    return false;
                stack_.push_back(*prefix + cellText(row, col));
                return true;
            }
            case 0x3B: {  // ptgArea3d
                const uint16_t ixti = c_.u16();
                const uint16_t r1 = c_.u16(), r2 = c_.u16(), c1 = c_.u16(), c2 = c_.u16();
                auto prefix = sheetPrefix(ixti);
                if (!prefix)
                    return false;
                stack_.push_back(*prefix + cellText(r1, c1) + ":" + cellText(r2, c2));
                return true;
            }
            default:
                return false;  // names, arrays, relative (shared) references
        }
    }

    // A reference of a shared formula: relative parts are offsets from the
    // cell (2.5.198.89 RgceLocRel); the 8-bit column offset wraps at 256.
    std::string relativeCell(uint16_t row, uint16_t colField) const {
        int r = row, c = colField & 0xFF;
        if (colField & 0x8000)
            r = (row_ + static_cast<int16_t>(row)) & 0xFFFF;
        if (colField & 0x4000)
            c = (col_ + static_cast<int8_t>(colField & 0xFF)) & 0xFF;
        return cellText(static_cast<uint16_t>(r), static_cast<uint16_t>(c | (colField & 0xC000)));
    }

    Cursor c_;
    const FormulaContext& ctx_;
    int row_, col_;
    std::vector<std::string> stack_;
};

}  // namespace

std::optional<bool> operatorToken(uint8_t ptg, std::vector<std::string>& stack) {
    static constexpr const char* kBinary[] = {
        "+", "-", "*", "/", "^", "&", "<", "<=", "=", ">=", ">", "<>", " ", ",", ":"};
    auto pop = [&stack](std::string& out) {
        if (stack.empty())
            return false;
        out = std::move(stack.back());
        stack.pop_back();
        return true;
    };
    std::string a, b;
    if (ptg >= 0x03 && ptg <= 0x11) {  // ptgAdd .. ptgRange, 2.5.198.25 and after
        if (!pop(b) || !pop(a))
            return false;
        stack.push_back(a + kBinary[ptg - 0x03] + b);
        return true;
    }
    switch (ptg) {
        case 0x12:  // ptgUplus
        case 0x13:  // ptgUminus
            if (!pop(a))
                return false;
            stack.push_back((ptg == 0x12 ? "+" : "-") + a);
            return true;
        case 0x14:  // ptgPercent
            if (!pop(a))
                return false;
            stack.push_back(a + "%");
            return true;
        case 0x15:  // ptgParen
            if (!pop(a))
                return false;
            stack.push_back("(" + a + ")");
            return true;
        case 0x16:  // ptgMissArg
            stack.emplace_back();
            return true;
        default:
            return std::nullopt;
    }
}

bool callFunction(std::vector<std::string>& stack, const char* name, size_t args) {
    if (stack.size() < args)
        return false;
    std::string s = std::string(name) + "(";
    for (size_t i = stack.size() - args; i < stack.size(); ++i) {
        if (i > stack.size() - args)
            s += ',';
        s += stack[i];
    }
    stack.resize(stack.size() - args);
    stack.push_back(s + ")");
    return true;
}

bool errorConstant(uint8_t code, std::vector<std::string>& stack) {
    const auto error = errorFromCode(code);
    if (error)
        stack.emplace_back(errorText(*error));
    return error.has_value();
}

std::string numberText(double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    for (char& c : s)
        if (c == 'e')
            c = 'E';
    return s;
}

std::string cellText(uint32_t row, uint16_t colField) {
    std::string s;
    if (!(colField & 0x4000))
        s += '$';
    s += columnLetters((colField & 0x3FFF) + 1);
    if (!(colField & 0x8000))
        s += '$';
    s += std::to_string(row + 1);
    return s;
}

std::string quotedText(const std::string& s) {
    std::string q = "\"";
    for (char ch : s) {
        q += ch;
        if (ch == '"')
            q += '"';
    }
    return q + "\"";
}

std::optional<std::string> formulaText(const uint8_t* tokens, size_t size,
                                       const FormulaContext& context, int row, int col) {
    try {
        return Decoder(tokens, size, context, row, col).run();
    } catch (const Corrupt&) {
        return std::nullopt;  // damaged tokens: the cached value still stands
    }
}

std::optional<std::pair<uint16_t, uint16_t>> sharedFormulaHost(const uint8_t* tokens, size_t size) {
    if (size != 5 || tokens[0] != 0x01)  // ptgExp
        return std::nullopt;
    return std::make_pair(static_cast<uint16_t>(tokens[1] | tokens[2] << 8),
                          static_cast<uint16_t>(tokens[3] | tokens[4] << 8));
}

const char* functionName(uint16_t index, int& fixedArgs) {
    const Function* f = findFunction(index);
    if (!f)
        return nullptr;
    fixedArgs = f->args;
    return f->name;
}

}  // namespace tessaro::sheet::formats::biff
