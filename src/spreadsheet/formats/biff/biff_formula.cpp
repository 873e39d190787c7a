/*
 * Turns BIFF2 to BIFF8 formula tokens into formula text, and maps built-in function indexes to
 * names for BIFF8 and BIFF12. Decoder reads the tokens with one cursor and pushes each operand's
 * text on a stack; operators and calls then combine the top entries into one. A result comes back
 * only when exactly one entry is left. Array constants and memory-area rectangles sit in a second
 * byte stream, which is read in the order their tokens appear. Function names from name records
 * are marked on the stack, so that a later variable-argument call can take them as its callee; run
 * rejects the mark if it is left over.
 */
#include "spreadsheet/formats/biff/biff_formula.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "spreadsheet/cell.h"
#include "spreadsheet/cellref.h"
#include "spreadsheet/formats/biff/biff_stream.h"
#include "spreadsheet/formats/biff/biff_values.h"
#include "spreadsheet/formats/common/formula_rules.h"

namespace tessaro::sheet::formats::biff {

namespace {

// Built-in functions by their index (2.5.198.17 Ftab), with the number of
// arguments ptgFunc implies (-1: only called through ptgFuncVar).
struct Function {
    // Each table is kept in ascending index order; findFunction and functionName binary-search on
    // this field.
    uint16_t index;
    const char* name;
    // A value of 0 or more is the count a ptgFunc call takes from the stack; -1 means the count
    // comes with the call token.
    int8_t args;
};

// The worksheet functions of the table. Left out: the macro-sheet
// functions, and CALL (150), REGISTER.ID (267) and RTD (379), which load
// code or reach a server outside the workbook.
constexpr Function kFunctions[] = {
    {0, "COUNT", -1},
    {1, "IF", -1},
    {2, "ISNA", 1},
    {3, "ISERROR", 1},
    {4, "SUM", -1},
    {5, "AVERAGE", -1},
    {6, "MIN", -1},
    {7, "MAX", -1},
    {8, "ROW", -1},
    {9, "COLUMN", -1},
    {10, "NA", 0},
    {11, "NPV", -1},
    {12, "STDEV", -1},
    {13, "DOLLAR", -1},
    {14, "FIXED", -1},
    {15, "SIN", 1},
    {16, "COS", 1},
    {17, "TAN", 1},
    {18, "ATAN", 1},
    {19, "PI", 0},
    {20, "SQRT", 1},
    {21, "EXP", 1},
    {22, "LN", 1},
    {23, "LOG10", 1},
    {24, "ABS", 1},
    {25, "INT", 1},
    {26, "SIGN", 1},
    {27, "ROUND", 2},
    {28, "LOOKUP", -1},
    {29, "INDEX", -1},
    {30, "REPT", 2},
    {31, "MID", 3},
    {32, "LEN", 1},
    {33, "VALUE", 1},
    {34, "TRUE", 0},
    {35, "FALSE", 0},
    {36, "AND", -1},
    {37, "OR", -1},
    {38, "NOT", 1},
    {39, "MOD", 2},
    {40, "DCOUNT", 3},
    {41, "DSUM", 3},
    {42, "DAVERAGE", 3},
    {43, "DMIN", 3},
    {44, "DMAX", 3},
    {45, "DSTDEV", 3},
    {46, "VAR", -1},
    {47, "DVAR", 3},
    {48, "TEXT", 2},
    {49, "LINEST", -1},
    {50, "TREND", -1},
    {51, "LOGEST", -1},
    {52, "GROWTH", -1},
    {56, "PV", -1},
    {57, "FV", -1},
    {58, "NPER", -1},
    {59, "PMT", -1},
    {60, "RATE", -1},
    {61, "MIRR", 3},
    {62, "IRR", -1},
    {63, "RAND", 0},
    {64, "MATCH", -1},
    {65, "DATE", 3},
    {66, "TIME", 3},
    {67, "DAY", 1},
    {68, "MONTH", 1},
    {69, "YEAR", 1},
    {70, "WEEKDAY", -1},
    {71, "HOUR", 1},
    {72, "MINUTE", 1},
    {73, "SECOND", 1},
    {74, "NOW", 0},
    {75, "AREAS", 1},
    {76, "ROWS", 1},
    {77, "COLUMNS", 1},
    {78, "OFFSET", -1},
    {82, "SEARCH", -1},
    {83, "TRANSPOSE", 1},
    {86, "TYPE", 1},
    {92, "SERIESSUM", 4},
    {97, "ATAN2", 2},
    {98, "ASIN", 1},
    {99, "ACOS", 1},
    {100, "CHOOSE", -1},
    {101, "HLOOKUP", -1},
    {102, "VLOOKUP", -1},
    {105, "ISREF", 1},
    {109, "LOG", -1},
    {111, "CHAR", 1},
    {112, "LOWER", 1},
    {113, "UPPER", 1},
    {114, "PROPER", 1},
    {115, "LEFT", -1},
    {116, "RIGHT", -1},
    {117, "EXACT", 2},
    {118, "TRIM", 1},
    {119, "REPLACE", 4},
    {120, "SUBSTITUTE", -1},
    {121, "CODE", 1},
    {124, "FIND", -1},
    {125, "CELL", -1},
    {126, "ISERR", 1},
    {127, "ISTEXT", 1},
    {128, "ISNUMBER", 1},
    {129, "ISBLANK", 1},
    {130, "T", 1},
    {131, "N", 1},
    {140, "DATEVALUE", 1},
    {141, "TIMEVALUE", 1},
    {142, "SLN", 3},
    {143, "SYD", 4},
    {144, "DDB", -1},
    {148, "INDIRECT", -1},
    {162, "CLEAN", 1},
    {163, "MDETERM", 1},
    {164, "MINVERSE", 1},
    {165, "MMULT", 2},
    {167, "IPMT", -1},
    {168, "PPMT", -1},
    {169, "COUNTA", -1},
    {183, "PRODUCT", -1},
    {184, "FACT", 1},
    {189, "DPRODUCT", 3},
    {190, "ISNONTEXT", 1},
    {193, "STDEVP", -1},
    {194, "VARP", -1},
    {195, "DSTDEVP", 3},
    {196, "DVARP", 3},
    {197, "TRUNC", -1},
    {198, "ISLOGICAL", 1},
    {199, "DCOUNTA", 3},
    {204, "USDOLLAR", -1},
    {205, "FINDB", -1},
    {206, "SEARCHB", -1},
    {207, "REPLACEB", 4},
    {208, "LEFTB", -1},
    {209, "RIGHTB", -1},
    {210, "MIDB", 3},
    {211, "LENB", 1},
    {212, "ROUNDUP", 2},
    {213, "ROUNDDOWN", 2},
    {214, "ASC", 1},
    {215, "DBCS", 1},
    {216, "RANK", -1},
    {219, "ADDRESS", -1},
    {220, "DAYS360", -1},
    {221, "TODAY", 0},
    {222, "VDB", -1},
    {227, "MEDIAN", -1},
    {228, "SUMPRODUCT", -1},
    {229, "SINH", 1},
    {230, "COSH", 1},
    {231, "TANH", 1},
    {232, "ASINH", 1},
    {233, "ACOSH", 1},
    {234, "ATANH", 1},
    {235, "DGET", 3},
    {244, "INFO", 1},
    {247, "DB", -1},
    {252, "FREQUENCY", 2},
    {261, "ERROR.TYPE", 1},
    {269, "AVEDEV", -1},
    {270, "BETADIST", -1},
    {271, "GAMMALN", 1},
    {272, "BETAINV", -1},
    {273, "BINOMDIST", 4},
    {274, "CHIDIST", 2},
    {275, "CHIINV", 2},
    {276, "COMBIN", 2},
    {277, "CONFIDENCE", 3},
    {278, "CRITBINOM", 3},
    {279, "EVEN", 1},
    {280, "EXPONDIST", 3},
    {281, "FDIST", 3},
    {282, "FINV", 3},
    {283, "FISHER", 1},
    {284, "FISHERINV", 1},
    {285, "FLOOR", 2},
    {286, "GAMMADIST", 4},
    {287, "GAMMAINV", 3},
    {288, "CEILING", 2},
    {289, "HYPGEOMDIST", 4},
    {290, "LOGNORMDIST", 3},
    {291, "LOGINV", 3},
    {292, "NEGBINOMDIST", 3},
    {293, "NORMDIST", 4},
    {294, "NORMSDIST", 1},
    {295, "NORMINV", 3},
    {296, "NORMSINV", 1},
    {297, "STANDARDIZE", 3},
    {298, "ODD", 1},
    {299, "PERMUT", 2},
    {300, "POISSON", 3},
    {301, "TDIST", 3},
    {302, "WEIBULL", 4},
    {303, "SUMXMY2", 2},
    {304, "SUMX2MY2", 2},
    {305, "SUMX2PY2", 2},
    {306, "CHITEST", 2},
    {307, "CORREL", 2},
    {308, "COVAR", 2},
    {309, "FORECAST", 3},
    {310, "FTEST", 2},
    {311, "INTERCEPT", 2},
    {312, "PEARSON", 2},
    {313, "RSQ", 2},
    {314, "STEYX", 2},
    {315, "SLOPE", 2},
    {316, "TTEST", 4},
    {317, "PROB", -1},
    {318, "DEVSQ", -1},
    {319, "GEOMEAN", -1},
    {320, "HARMEAN", -1},
    {321, "SUMSQ", -1},
    {322, "KURT", -1},
    {323, "SKEW", -1},
    {324, "ZTEST", -1},
    {325, "LARGE", 2},
    {326, "SMALL", 2},
    {327, "QUARTILE", 2},
    {328, "PERCENTILE", 2},
    {329, "PERCENTRANK", -1},
    {330, "MODE", -1},
    {331, "TRIMMEAN", 2},
    {332, "TINV", 2},
    {336, "CONCATENATE", -1},
    {337, "POWER", 2},
    {342, "RADIANS", 1},
    {343, "DEGREES", 1},
    {344, "SUBTOTAL", -1},
    {345, "SUMIF", -1},
    {346, "COUNTIF", 2},
    {347, "COUNTBLANK", 1},
    {350, "ISPMT", 4},
    {351, "DATEDIF", 3},
    {352, "DATESTRING", 1},
    {353, "NUMBERSTRING", 2},
    {354, "ROMAN", -1},
    {358, "GETPIVOTDATA", 2},
    {359, "HYPERLINK", -1},
    {360, "PHONETIC", 1},
    {361, "AVERAGEA", -1},
    {362, "MAXA", -1},
    {363, "MINA", -1},
    {364, "STDEVPA", -1},
    {365, "VARPA", -1},
    {366, "STDEVA", -1},
    {367, "VARA", -1},
    {368, "BAHTTEXT", 1},
    {369, "THAIDAYOFWEEK", 1},
    {370, "THAIDIGIT", 1},
    {371, "THAIMONTHOFYEAR", 1},
    {372, "THAINUMSOUND", 1},
    {373, "THAINUMSTRING", 1},
    {374, "THAISTRINGLENGTH", 1},
    {375, "ISTHAIDIGIT", 1},
    {376, "ROUNDBAHTDOWN", 1},
    {377, "ROUNDBAHTUP", 1},
    {378, "THAIYEAR", 1},
};

// The functions BIFF12 (xlsb) adds to the table, for the Excel 2007
// functions that BIFF8 names (the analysis functions, IFERROR, SUMIFS).
// Left out: RTD (379).
constexpr Function kLaterFunctions[] = {
    {380, "CUBEVALUE", -1},
    {381, "CUBEMEMBER", -1},
    {382, "CUBEMEMBERPROPERTY", 3},
    {383, "CUBERANKEDMEMBER", -1},
    {384, "HEX2BIN", -1},
    {385, "HEX2DEC", 1},
    {386, "HEX2OCT", -1},
    {387, "DEC2BIN", -1},
    {388, "DEC2HEX", -1},
    {389, "DEC2OCT", -1},
    {390, "OCT2BIN", -1},
    {391, "OCT2HEX", -1},
    {392, "OCT2DEC", 1},
    {393, "BIN2DEC", 1},
    {394, "BIN2OCT", -1},
    {395, "BIN2HEX", -1},
    {396, "IMSUB", 2},
    {397, "IMDIV", 2},
    {398, "IMPOWER", 2},
    {399, "IMABS", 1},
    {400, "IMSQRT", 1},
    {401, "IMLN", 1},
    {402, "IMLOG2", 1},
    {403, "IMLOG10", 1},
    {404, "IMSIN", 1},
    {405, "IMCOS", 1},
    {406, "IMEXP", 1},
    {407, "IMARGUMENT", 1},
    {408, "IMCONJUGATE", 1},
    {409, "IMAGINARY", 1},
    {410, "IMREAL", 1},
    {411, "COMPLEX", -1},
    {412, "IMSUM", -1},
    {413, "IMPRODUCT", -1},
    {414, "SERIESSUM", 4},
    {415, "FACTDOUBLE", 1},
    {416, "SQRTPI", 1},
    {417, "QUOTIENT", 2},
    {418, "DELTA", -1},
    {419, "GESTEP", -1},
    {420, "ISEVEN", 1},
    {421, "ISODD", 1},
    {422, "MROUND", 2},
    {423, "ERF", -1},
    {424, "ERFC", 1},
    {425, "BESSELJ", 2},
    {426, "BESSELK", 2},
    {427, "BESSELY", 2},
    {428, "BESSELI", 2},
    {429, "XIRR", -1},
    {430, "XNPV", 3},
    {431, "PRICEMAT", -1},
    {432, "YIELDMAT", -1},
    {433, "INTRATE", -1},
    {434, "RECEIVED", -1},
    {435, "DISC", -1},
    {436, "PRICEDISC", -1},
    {437, "YIELDDISC", -1},
    {438, "TBILLEQ", 3},
    {439, "TBILLPRICE", 3},
    {440, "TBILLYIELD", 3},
    {441, "PRICE", -1},
    {442, "YIELD", -1},
    {443, "DOLLARDE", 2},
    {444, "DOLLARFR", 2},
    {445, "NOMINAL", 2},
    {446, "EFFECT", 2},
    {447, "CUMPRINC", 6},
    {448, "CUMIPMT", 6},
    {449, "EDATE", 2},
    {450, "EOMONTH", 2},
    {451, "YEARFRAC", -1},
    {452, "COUPDAYBS", -1},
    {453, "COUPDAYS", -1},
    {454, "COUPDAYSNC", -1},
    {455, "COUPNCD", -1},
    {456, "COUPNUM", -1},
    {457, "COUPPCD", -1},
    {458, "DURATION", -1},
    {459, "MDURATION", -1},
    {460, "ODDLPRICE", -1},
    {461, "ODDLYIELD", -1},
    {462, "ODDFPRICE", -1},
    {463, "ODDFYIELD", -1},
    {464, "RANDBETWEEN", 2},
    {465, "WEEKNUM", -1},
    {466, "AMORDEGRC", -1},
    {467, "AMORLINC", -1},
    {468, "CONVERT", 3},
    {469, "ACCRINT", -1},
    {470, "ACCRINTM", -1},
    {471, "WORKDAY", -1},
    {472, "NETWORKDAYS", -1},
    {473, "GCD", -1},
    {474, "MULTINOMIAL", -1},
    {475, "LCM", -1},
    {476, "FVSCHEDULE", 2},
    {477, "CUBEKPIMEMBER", -1},
    {478, "CUBESET", -1},
    {479, "CUBESETCOUNT", 1},
    {480, "IFERROR", 2},
    {481, "COUNTIFS", -1},
    {482, "SUMIFS", -1},
    {483, "AVERAGEIF", -1},
    {484, "AVERAGEIFS", -1},
};

// Searches kFunctions only. For example, 4 finds SUM, while 53 lies between 52 and 56 and gives
// nullptr. Indexes of kLaterFunctions are found only through functionName.
const Function* findFunction(uint16_t index) {
    const auto it = std::lower_bound(std::begin(kFunctions), std::end(kFunctions), index,
                                     [](const Function& f, uint16_t i) { return f.index < i; });
    return it != std::end(kFunctions) && it->index == index ? it : nullptr;
}

// Functions of Excel 2007 that BIFF8 can only name as _xlfn. ones and xlsx
// writes plain.
constexpr const char* kPlainIn2007[] = {
    "AVERAGEIF",    "AVERAGEIFS",         "COUNTIFS",         "CUBEKPIMEMBER",
    "CUBEMEMBER",   "CUBEMEMBERPROPERTY", "CUBERANKEDMEMBER", "CUBESET",
    "CUBESETCOUNT", "CUBEVALUE",          "IFERROR",          "SUMIFS",
};

// Upper-cases the start of s but not prefix, so prefix must be given in upper case:
// "_xlfn.IFERROR" matches "_XLFN.".
bool startsWithNoCase(const std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    return true;
}

// Keeps a name bare only when it is non-empty, does not start with a digit, and holds only ASCII
// letters, digits and '_'. Any other name is wrapped in single quotes, with each quote inside
// doubled. For example, "My sheet" becomes 'My sheet', "O'Neil" becomes 'O''Neil', and "1Q"
// becomes '1Q'.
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

// One formula per instance. c_ walks the tokens and extra_ walks the trailing bytes. stack_ holds
// the text of operands not yet used. row_ and col_ give the formula's own cell, against which
// relative references of shared formulas are resolved.
class Decoder {
  public:
    // With no extra bytes, extra_ covers zero bytes of the token buffer rather than a null
    // pointer, so an array or memory-area token then finds no bytes to read.
    Decoder(const uint8_t* p, size_t n, const FormulaContext& ctx, int row, int col,
            const uint8_t* extra, size_t extraSize)
        : c_(p, n, nullptr, 0, 0, 0),
          extra_(extra ? extra : p, extra ? extraSize : 0, nullptr, 0, 0, 0),
          ctx_(ctx),
          biff_(ctx.biff),
          row_(row),
          col_(col) {}

    // Steps until the tokens run out, and stops early on a token that fails or when the top text
    // grows past kMaxText. At the end, two operands with no operator between them leave two
    // entries and give nullopt. A function-name mark still on the stack means a name that was
    // never called, which also gives nullopt.
    std::optional<std::string> run() {
        while (c_.left() > 0)
            if (!step() || (!stack_.empty() && stack_.back().size() > kMaxText))
                return std::nullopt;
        if (stack_.size() != 1 || stack_.back().find(kFunctionNameMark) != std::string::npos)
            return std::nullopt;
        return stack_.back();
    }

  private:
    // A formula's text is at most 8,192 characters; building longer ones
    // from hostile tokens would only cost time.
    static constexpr size_t kMaxText = 8192;

    // "Sheet1!", "'My sheet'!" or "Sheet1:Sheet3!" for sheets `first` to
    // `last` of this workbook; nullopt past its sheets.
    std::optional<std::string> sheetsPrefix(int first, int last) const {
        // Gives nullopt for a negative first sheet, a reversed range, or a last sheet past the
        // list. With three sheets, (0, 2) spans all three.
        const auto count = static_cast<int>(ctx_.sheetNames.size());
        if (first < 0 || last < first || last >= count)
            return std::nullopt;
        const std::string& name = ctx_.sheetNames[static_cast<size_t>(first)];
        if (first == last)
            return quotedSheet(name) + "!";
        // Sheet1:Sheet3!, or quoted as one where either name needs it.
        const std::string& lastName = ctx_.sheetNames[static_cast<size_t>(last)];
        const std::string both = name + ":" + lastName;
        // Both names plain gives Sheet1:Sheet3!. Otherwise the pair is quoted as one, because the
        // ':' makes quotedSheet quote it: 'My sheet:Sheet3'!.
        if (quotedSheet(name) == name && quotedSheet(lastName) == lastName)
            return both + "!";
        return quotedSheet(both) + "!";
    }

    // The sheets of a 3-D reference: in BIFF8 an EXTERNSHEET entry; in BIFF5
    // a link and the sheet indexes.
    std::optional<std::string> sheetPrefix() {
        // The EXTERNSHEET entry must point at a SUPBOOK of kind Self; a reference into any other
        // link gives nullopt.
        if (biff_ == 8) {
            const uint16_t ixti = c_.u16();
            if (ixti >= ctx_.externSheets.size())
                return std::nullopt;
            const ExternSheet& x = ctx_.externSheets[ixti];
            if (x.supBook >= ctx_.links.size() || ctx_.links[x.supBook] != LinkKind::Self)
                return std::nullopt;  // another workbook
            return sheetsPrefix(x.firstSheet, x.lastSheet);
        }
        // BIFF5: a negative link is this workbook (LibreOffice reads no other).
        const auto ixals = static_cast<int16_t>(c_.u16());
        // The eight bytes between the link index and the sheet indexes are skipped unread.
        c_.skip(8);
        const auto first = static_cast<int16_t>(c_.u16());
        const auto last = static_cast<int16_t>(c_.u16());
        if (ixals >= 0)
            return std::nullopt;  // another workbook
        return sheetsPrefix(first, last);
    }

    // A cell location: BIFF8 has a 16-bit column with the relative flags;
    // BIFF2-5 an 8-bit column and the flags in the top bits of a 14-bit row.
    std::pair<uint16_t, uint16_t> loc() {
        // In BIFF8 the flags already sit in the column field's top bits (0x8000 row relative,
        // 0x4000 column relative). In BIFF2 to BIFF5 they are moved from the row onto the 8-bit
        // column, so cellText gets the same layout. Example: row word 0xC005 and column byte 2
        // give row 5 and field 0xC002, shown as C6.
        if (biff_ == 8) {
            const uint16_t row = c_.u16();
            return {row, c_.u16()};
        }
        const uint16_t row = c_.u16();
        return {static_cast<uint16_t>(row & 0x3FFF),
                static_cast<uint16_t>(c_.u8() | (row & 0xC000))};
    }

    // In BIFF2 to BIFF5 the two row words carry the flags, and the columns are single bytes. The
    // flags are moved onto the columns as in loc.
    std::string area(bool shared) {
        uint16_t r1, r2, c1, c2;
        if (biff_ == 8) {
            r1 = c_.u16(), r2 = c_.u16(), c1 = c_.u16(), c2 = c_.u16();
        } else {
            const uint16_t a = c_.u16(), b = c_.u16();
            c1 = static_cast<uint16_t>(c_.u8() | (a & 0xC000));
            c2 = static_cast<uint16_t>(c_.u8() | (b & 0xC000));
            r1 = a & 0x3FFF, r2 = b & 0x3FFF;
        }
        // Corners of a shared formula's area are offsets from the formula cell, like ptgRefN.
        if (shared)
            return relativeCell(r1, c1) + ":" + relativeCell(r2, c2);
        // Every row of columns (A:C), every column of rows (1:3), as shown.
        const bool rowsAbsolute = !(c1 & 0x8000) && !(c2 & 0x8000);
        const bool colsAbsolute = !(c1 & 0x4000) && !(c2 & 0x4000);
        if (biff_ == 8 && r1 == 0 && r2 == 0xFFFF && rowsAbsolute) {
            // Appended rather than "$" + text: GCC 12 at -O3 warns falsely of
            // an overlapping copy (-Wrestrict) in the insert that makes.
            auto col = [](uint16_t field) {
                std::string text = (field & 0x4000) ? "" : "$";
                text += columnLetters((field & 0xFF) + 1);
                return text;
            };
            return col(c1) + ":" + col(c2);
        }
        // Columns 0 to 255 with absolute columns are whole rows, for example 1:3. This check and
        // the one above apply only to BIFF8, because only there do rows reach 0xFFFF.
        if (biff_ == 8 && (c1 & 0xFF) == 0 && (c2 & 0xFF) == 0xFF && colsAbsolute) {
            auto row = [](uint16_t r, uint16_t field) {
                std::string text = (field & 0x8000) ? "" : "$";
                text += std::to_string(r + 1);
                return text;
            };
            return row(r1, c1) + ":" + row(r2, c2);
        }
        return cellText(r1, c1) + ":" + cellText(r2, c2);
    }

    // Needs ctx_.codePage set when below BIFF8; both callers check this first. In BIFF8 the
    // cursor's own Unicode readers are used, with a 16-bit count when wide and an 8-bit count
    // otherwise. Before BIFF8, an 8- or 16-bit byte count is checked against the bytes left before
    // it is decoded.
    void byteOrUnicodeString(Cursor& c, std::string& out, bool wide) {
        if (biff_ == 8) {
            if (wide)
                c.unicodeString(out);
            else
                c.shortUnicodeString(out);
            return;
        }
        const size_t n = wide ? c.u16() : c.u8();
        if (n > c.left())
            c.fail("ends inside a string");
        ctx_.codePage->decode(c.here(), n, out);
        c.skip(n);
    }

    // A function name from a NAME (ptgName) or EXTERNNAME (ptgNameX) record,
    // marked for the ptgFuncVar that calls it; false for any other name.
    bool pushFunctionName(const std::string* name) {
        // callableName decides the text, so a NAME holding "_xlfn.IFERROR" pushes the mark
        // followed by IFERROR.
        if (!name || name->empty())
            return false;
        auto callable = callableName(*name);
        if (!callable)
            return false;
        stack_.push_back(kFunctionNameMark + *callable);
        return true;
    }

    // The index counts from 1, so 0 or any value past functionNames fails. The reserved bytes
    // after it are 2 in BIFF8 and 12 in BIFF5. A name that pushFunctionName rejects makes the
    // whole formula fail.
    bool name() {
        const uint16_t index = c_.u16();
        c_.skip(biff_ == 8 ? 2 : 12);
        if (index == 0 || index > ctx_.functionNames.size())
            return false;
        return pushFunctionName(&ctx_.functionNames[index - 1u]);
    }

    // ptgNameX (BIFF8): a name of an add-in, through EXTERNSHEET and SUPBOOK.
    bool externName() {
        // The EXTERNSHEET entry leads to a SUPBOOK, which must be an add-in. The name index counts
        // from 1 within that SUPBOOK's names.
        const uint16_t ixti = c_.u16(), index = c_.u16();
        c_.skip(2);
        if (ixti >= ctx_.externSheets.size())
            return false;
        const size_t link = ctx_.externSheets[ixti].supBook;
        if (link >= ctx_.links.size() || ctx_.links[link] != LinkKind::AddIn ||
            link >= ctx_.externNames.size() || index == 0 || index > ctx_.externNames[link].size())
            return false;
        return pushFunctionName(&ctx_.externNames[link][index - 1u]);
    }

    // An array constant (2.5.198.8 PtgArray); its values are in the extra
    // bytes after the tokens, rows split by ';' and columns by ','.
    bool array() {
        // The token itself holds only unused bytes; its values come from extra_, in the order
        // array tokens appear. BIFF2 to BIFF4 arrays fail.
        c_.skip(biff_ == 2 ? 6 : 7);
        if (biff_ < 5)
            return false;
        // BIFF8 counts columns and rows less one, BIFF5 as they are.
        const size_t less = biff_ == 8 ? 1 : 0;
        const size_t cols = extra_.u8() + less;
        const size_t rows = extra_.u16() + less;
        if (cols == 0 || rows == 0)
            return false;
        std::string s = "{";
        for (size_t r = 0; r < rows; ++r) {
            for (size_t col = 0; col < cols; ++col) {
                if (col > 0)
                    s += ',';
                if (!arrayValue(s) || s.size() > kMaxText)
                    return false;
            }
            if (r + 1 < rows)
                s += ';';
        }
        stack_.push_back(s + "}");
        return true;
    }

    // Each value starts with a type byte. An empty, number, boolean or error value then fills 8
    // bytes, while a string carries its own length. An empty value adds no text, so the array can
    // show as {1,,3}.
    bool arrayValue(std::string& s) {
        switch (extra_.u8()) {
            case 0x00:  // empty
                extra_.skip(8);
                return true;
            case 0x01:
                s += numberText(extra_.f64());
                return true;
            case 0x02: {
                // Strings before BIFF8 need the code page; without it the array fails.
                if (biff_ < 8 && !ctx_.codePage)
                    return false;
                std::string text;
                byteOrUnicodeString(extra_, text, biff_ == 8);
                s += quotedText(text);
                return true;
            }
            case 0x04: {
                const uint8_t b = extra_.u8();
                extra_.skip(7);
                s += b ? "TRUE" : "FALSE";
                return true;
            }
            case 0x10: {
                const uint8_t code = extra_.u8();
                extra_.skip(7);
                // errorConstant pushes onto a stack, so a throwaway vector receives the error
                // text, which is then appended.
                std::vector<std::string> one;
                if (!errorConstant(code, one))
                    return false;
                s += one.back();
                return true;
            }
            default:
                return false;
        }
    }

    bool step() {
        const uint8_t ptg = c_.u8();
        // Folds the three token classes (0x20 to 0x3F, 0x40 to 0x5F and 0x60 to 0x7F) to one code.
        // For example, 0x44 and 0x64 both become 0x24, ptgRef.
        const uint8_t kind = (ptg & 0x1F) | 0x20;
        // Only the token's fixed bytes are skipped here; the tokens after it are decoded as usual.
        // Its rectangle list in extra_ is skipped (a count, then 8 bytes each in BIFF8 and 6
        // before), so later array constants are read from the right place.
        if (ptg >= 0x20 && ptg < 0x80 && kind == 0x26) {  // ptgMemArea
            c_.skip(biff_ == 2 ? 5 : 6);
            // Its rectangles sit among the extra bytes, before later arrays'.
            const uint16_t count = extra_.u16();
            extra_.skip(size_t{count} * (biff_ == 8 ? 8 : 6));
            return true;
        }
        // A token that commonToken recognises ends there, whether it succeeds or fails. Only its
        // nullopt lets decoding go on below.
        if (const auto done = commonToken(ptg, c_, stack_, biff_))
            return *done;
        // The length is a single byte in every version, and the text is quoted with inner quotes
        // doubled.
        if (ptg == 0x17) {  // ptgStr
            std::string s;
            if (biff_ < 8 && !ctx_.codePage)
                return false;
            byteOrUnicodeString(c_, s, false);
            stack_.push_back(quotedText(s));
            return true;
        }
        // Tokens outside the operand range that commonToken did not take make the whole formula
        // fail.
        if (ptg < 0x20 || ptg >= 0x80)
            return false;  // ptgExp (shared formulas), ptgTbl, ptgExtend, ...
        switch (kind) {
            case 0x20:
                return array();
            case 0x23:  // ptgName
                return biff_ >= 5 && name();
            case 0x24: {  // ptgRef
                const auto [row, col] = loc();
                stack_.push_back(cellText(row, col));
                return true;
            }
            case 0x25:  // ptgArea
                stack_.push_back(area(false));
                return true;
            // The bytes that held the lost location are 4 in BIFF8 and 3 before.
            case 0x2A:  // ptgRefErr
                c_.skip(biff_ == 8 ? 4 : 3);
                stack_.emplace_back("#REF!");
                return true;
            case 0x2B:  // ptgAreaErr
                c_.skip(biff_ == 8 ? 8 : 6);
                stack_.emplace_back("#REF!");
                return true;
            // Relative parts are offsets from row_ and col_.
            case 0x2C: {  // ptgRefN
                const auto [row, col] = loc();
                stack_.push_back(relativeCell(row, col));
                return true;
            }
            case 0x2D:  // ptgAreaN
                stack_.push_back(area(true));
                return true;
            case 0x39:  // ptgNameX; BIFF5's add-in calls LibreOffice does not read either
                return biff_ == 8 && externName();
            case 0x3A: {  // ptgRef3d
                if (biff_ < 5)
                    return false;
                // The sheet fields come before the location in the token, so both are read before
                // the prefix is checked.
                auto prefix = sheetPrefix();
                const auto [row, col] = loc();
                if (!prefix)
                    return false;
                stack_.push_back(*prefix + cellText(row, col));
                return true;
            }
            case 0x3B: {  // ptgArea3d
                if (biff_ < 5)
                    return false;
                auto prefix = sheetPrefix();
                std::string a = area(false);
                if (!prefix)
                    return false;
                stack_.push_back(*prefix + a);
                return true;
            }
            default:
                return false;  // ptgRefErr3d, ptgAreaErr3d, and unknown tokens
        }
    }

    // A reference of a shared formula: relative parts are offsets from the
    // cell (2.5.198.89 RgceLocRel). BIFF8 rows wrap at 65,536, BIFF2-5 rows
    // at 16,384; columns at 256.
    std::string relativeCell(uint16_t row, uint16_t colField) const {
        // Only a relative part is an offset; an absolute one is taken as it stands. A relative
        // BIFF8 row is a signed 16-bit value. In BIFF2 to BIFF5 it is a 14-bit value whose bit
        // 0x2000 is the sign, so 0x3FFF means -1. Example: a BIFF8 formula in row 10 with row
        // field 0xFFFE gives row 8, shown as 9.
        int r = row, c = colField & 0xFF;
        if (colField & 0x8000) {
            if (biff_ == 8)
                r = (row_ + static_cast<int16_t>(row)) & 0xFFFF;
            else
                r = (row_ + ((row & 0x2000) ? int{row} - 0x4000 : int{row})) & 0x3FFF;
        }
        // The column offset is a signed byte. For example, col_ 3 with field 0x40FF gives column
        // 2, shown as C. The flags are kept, so cellText writes no '$'.
        if (colField & 0x4000)
            c = (col_ + static_cast<int8_t>(colField & 0xFF)) & 0xFF;
        return cellText(static_cast<uint16_t>(r), static_cast<uint16_t>(c | (colField & 0xC000)));
    }

    Cursor c_;
    Cursor extra_;
    const FormulaContext& ctx_;
    int biff_;
    int row_, col_;
    std::vector<std::string> stack_;
};

}  // namespace

// Gives nullopt when ptg is no operator, so the caller can try other tokens, and false when the
// stack holds too few operands. A binary operator pops the right operand first, and its symbol
// comes from ptg - 0x03: with [A1, 2], 0x05 gives A1*2. No parentheses are added; only ptgParen
// writes them.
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
        // The empty operand shows an omitted argument as nothing between commas, as in IF(A1,,3).
        case 0x16:  // ptgMissArg
            stack.emplace_back();
            return true;
        default:
            return std::nullopt;
    }
}

// Joins the top args entries in stack order and replaces them with the call. For example, [x, A1,
// B1] with args 2 and SUM gives [x, SUM(A1,B1)]; args 0 gives PI().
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

// args includes the name operand, so [mark + MYFN, A1] with args 2 gives MYFN(A1).
bool userCall(std::vector<std::string>& stack, size_t args) {
    if (args == 0 || stack.size() < args)
        return false;
    std::string& name = stack[stack.size() - args];
    if (name.empty() || name[0] != kFunctionNameMark)
        return false;  // the first operand names no function
    // The callee is copied because erasing the entry invalidates the reference name.
    const std::string callee = name.substr(1);
    stack.erase(stack.end() - static_cast<std::ptrdiff_t>(args));
    return callFunction(stack, callee.c_str(), args - 1);
}

// Strips "_xlfn.", "_xll." and "_xlws." in that order, then rejects names with characters other
// than letters, digits, '.', '_' or bytes of 0x80 and above. A "_xlfn." name listed in
// kPlainIn2007 comes back bare: "_xlfn.IFERROR" gives IFERROR. Every other accepted name comes
// back as given, prefix included: "_xlfn.STDEV.S" stays as it is.
std::optional<std::string> callableName(const std::string& name) {
    std::string bare = name;
    for (const char* prefix : {"_XLFN.", "_XLL.", "_XLWS."})
        if (startsWithNoCase(bare, prefix))
            bare = bare.substr(std::strlen(prefix));
    if (bare.empty())
        return std::nullopt;
    for (char ch : bare)
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '_' ||
              static_cast<unsigned char>(ch) >= 0x80))
            return std::nullopt;  // no function name (a DDE topic, a path)
    std::string upper;
    for (char ch : bare)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (refusedFunction(bare))
        return std::nullopt;
    if (startsWithNoCase(name, "_XLFN."))
        for (const char* plain : kPlainIn2007)
            if (upper == plain)
                return bare;
    return name;
}

// Adds the prefix to listed names in any case, so "iferror" becomes "_xlfn.IFERROR". Other names
// are returned unchanged.
std::string storedFunctionName(const std::string& name) {
    std::string upper;
    for (char ch : name)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const char* plain : kPlainIn2007)
        if (upper == plain)
            return "_xlfn." + upper;
    return name;
}

// An unknown code leaves the stack as it was and returns false.
bool errorConstant(uint8_t code, std::vector<std::string>& stack) {
    const auto error = errorFromCode(code);
    if (error)
        stack.emplace_back(errorText(*error));
    return error.has_value();
}

// to_chars gives the shortest text that reads back to the same double, and the exponent is
// upper-cased: 1e+20 becomes 1E+20. 32 bytes hold any such text.
std::string numberText(double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, r.ptr);
    for (char& c : s)
        if (c == 'e')
            c = 'E';
    return s;
}

// A clear flag means absolute and adds '$'. The column is the low 14 bits plus one: field 0 at row
// 0 gives $A$1, and field 0xC000 gives A1.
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

// For example, say "hi" becomes "say ""hi""".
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
                                       const FormulaContext& context, int row, int col,
                                       const uint8_t* extra, size_t extraSize) {
    try {
        // A Corrupt thrown by a cursor read past the tokens ends the decoding here.
        return Decoder(tokens, size, context, row, col, extra, extraSize).run();
    } catch (const Corrupt&) {
        return std::nullopt;  // damaged tokens: the cached value still stands
    }
}

std::optional<std::pair<uint16_t, uint16_t>> sharedFormulaHost(const uint8_t* tokens, size_t size) {
    // Matches only a formula that is nothing but ptgExp with two little-endian words, the host
    // cell's row and column: 01 04 00 02 00 gives (4, 2).
    if (size != 5 || tokens[0] != 0x01)  // ptgExp
        return std::nullopt;
    return std::make_pair(static_cast<uint16_t>(tokens[1] | tokens[2] << 8),
                          static_cast<uint16_t>(tokens[3] | tokens[4] << 8));
}

// A linear, case-insensitive search of kFunctions only, so kLaterFunctions names such as IFERROR
// are not found. fixedArgs is set only on success.
bool functionIndex(std::string_view name, uint16_t& index, int& fixedArgs) {
    for (const Function& f : kFunctions) {
        if (std::strlen(f.name) != name.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i)
            same = std::toupper(static_cast<unsigned char>(name[i])) == f.name[i];
        if (same) {
            index = f.index;
            fixedArgs = f.args;
            return true;
        }
    }
    return false;
}

const char* functionName(uint16_t index, int& fixedArgs, int biff) {
    const Function* f = findFunction(index);
    // The later table is used only for BIFF12: index 480 gives IFERROR there and nullptr in BIFF8.
    // On nullptr, fixedArgs is left unchanged.
    if (!f && biff >= 12) {
        const auto it =
            std::lower_bound(std::begin(kLaterFunctions), std::end(kLaterFunctions), index,
                             [](const Function& g, uint16_t i) { return g.index < i; });
        if (it != std::end(kLaterFunctions) && it->index == index)
            f = it;
    }
    if (!f)
        return nullptr;
    fixedArgs = f->args;
    return f->name;
}

}  // namespace tessaro::sheet::formats::biff
