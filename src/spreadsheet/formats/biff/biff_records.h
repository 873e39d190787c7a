// Record numbers and fixed values of BIFF8, each named once with its section
// in the [MS-XLS] reference. Internal to the formats folder.
#pragma once

#include <cstdint>

namespace tessaro::sheet::formats::biff {

// Record types.
inline constexpr uint16_t kFormula = 0x0006;      // 2.4.127 FORMULA
inline constexpr uint16_t kEof = 0x000A;          // 2.4.103 EOF
inline constexpr uint16_t kExternSheet = 0x0017;  // 2.4.106 ExternSheet
inline constexpr uint16_t kName = 0x0018;         // 2.4.150 Lbl
inline constexpr uint16_t kExternName = 0x0023;   // 2.4.105 ExternName
inline constexpr uint16_t kDateMode = 0x0022;     // 2.4.77 Date1904
inline constexpr uint16_t kFilePass = 0x002F;     // 2.4.117 FilePass
inline constexpr uint16_t kFont = 0x0031;         // 2.4.122 Font
inline constexpr uint16_t kContinue = 0x003C;     // 2.4.58 Continue
inline constexpr uint16_t kWindow1 = 0x003D;      // 2.4.345 Window1
inline constexpr uint16_t kCodePage = 0x0042;     // 2.4.52 CodePage
inline constexpr uint16_t kDefColWidth = 0x0055;  // 2.4.89 DefColWidth
inline constexpr uint16_t kColInfo = 0x007D;      // 2.4.53 ColInfo
inline constexpr uint16_t kBoundSheet = 0x0085;   // 2.4.28 BoundSheet8
inline constexpr uint16_t kPalette = 0x0092;      // 2.4.188 Palette
inline constexpr uint16_t kMulRk = 0x00BD;        // 2.4.175 MulRk
inline constexpr uint16_t kMulBlank = 0x00BE;     // 2.4.174 MulBlank
inline constexpr uint16_t kRString = 0x00D6;      // 2.4.220 RString
inline constexpr uint16_t kXf = 0x00E0;           // 2.4.353 XF
inline constexpr uint16_t kMergeCells = 0x00E5;   // 2.4.168 MergeCells
inline constexpr uint16_t kSupBook = 0x01AE;      // 2.4.271 SupBook
inline constexpr uint16_t kSst = 0x00FC;          // 2.4.265 SST
inline constexpr uint16_t kLabelSst = 0x00FD;     // 2.4.149 LabelSst
inline constexpr uint16_t kExtSst = 0x00FF;       // 2.4.107 ExtSST
inline constexpr uint16_t kDimensions = 0x0200;   // 2.4.90 Dimensions
inline constexpr uint16_t kBlank = 0x0201;        // 2.4.20 Blank
inline constexpr uint16_t kNumber = 0x0203;       // 2.4.180 Number
inline constexpr uint16_t kLabel = 0x0204;        // 2.4.148 Label
inline constexpr uint16_t kBoolErr = 0x0205;      // 2.4.24 BoolErr
inline constexpr uint16_t kString = 0x0207;       // 2.4.268 String
inline constexpr uint16_t kWindow2 = 0x023E;      // 2.4.346 Window2
inline constexpr uint16_t kRk = 0x027E;           // 2.4.220 RK
inline constexpr uint16_t kStyle = 0x0293;        // 2.4.269 Style
inline constexpr uint16_t kShrFmla = 0x04BC;      // 2.4.260 ShrFmla
inline constexpr uint16_t kArray = 0x0221;        // 2.4.4 Array
inline constexpr uint16_t kTable = 0x0236;        // 2.4.319 Table
inline constexpr uint16_t kFormat = 0x041E;       // 2.4.126 Format
inline constexpr uint16_t kBof = 0x0809;          // 2.4.21 BOF
// Records of BIFF2 to BIFF4 whose numbers or layouts BIFF5 changed
// (sections of the OpenOffice.org "Excel File Format" description).
inline constexpr uint16_t kBofBiff2 = 0x0009;         // 5.8 BOF
inline constexpr uint16_t kBofBiff3 = 0x0209;         // 5.8 BOF
inline constexpr uint16_t kBofBiff4 = 0x0409;         // 5.8 BOF
inline constexpr uint16_t kBlankBiff2 = 0x0001;       // 5.7 BLANK
inline constexpr uint16_t kIntegerBiff2 = 0x0002;     // 5.60 INTEGER
inline constexpr uint16_t kNumberBiff2 = 0x0003;      // 5.71 NUMBER
inline constexpr uint16_t kLabelBiff2 = 0x0004;       // 5.63 LABEL
inline constexpr uint16_t kBoolErrBiff2 = 0x0005;     // 5.10 BOOLERR
inline constexpr uint16_t kStringBiff2 = 0x0007;      // 5.102 STRING
inline constexpr uint16_t kFormatBiff23 = 0x001E;     // 5.49 FORMAT
inline constexpr uint16_t kColWidthBiff2 = 0x0024;    // 5.20 COLWIDTH
inline constexpr uint16_t kXfBiff2 = 0x0043;          // 5.115 XF
inline constexpr uint16_t kIxfeBiff2 = 0x0044;        // 5.62 IXFE
inline constexpr uint16_t kFontColourBiff2 = 0x0045;  // 5.47 FONTCOLOR
inline constexpr uint16_t kFormulaBiff3 = 0x0206;     // 5.50 FORMULA
inline constexpr uint16_t kFormulaBiff4 = 0x0406;     // 5.50 FORMULA
inline constexpr uint16_t kFontBiff34 = 0x0231;       // 5.45 FONT
inline constexpr uint16_t kXfBiff3 = 0x0243;          // 5.115 XF
inline constexpr uint16_t kXfBiff4 = 0x0443;          // 5.115 XF

// Largest record body (2.1.4): longer content goes on in CONTINUE records.
inline constexpr uint32_t kMaxRecordData = 8224;

// BOF fields (2.4.21).
inline constexpr uint16_t kBiff8Version = 0x0600;
inline constexpr uint16_t kBiff5Version = 0x0500;  // BIFF5 and BIFF7
inline constexpr uint16_t kBofBiff4Workbook = 0x0100;
inline constexpr uint16_t kBofGlobals = 0x0005;
inline constexpr uint16_t kBofWorksheet = 0x0010;
inline constexpr uint16_t kBofChart = 0x0020;
inline constexpr uint16_t kBofMacroSheet = 0x0040;

// BoundSheet8 sheet types (2.4.28).
inline constexpr uint8_t kSheetWorksheet = 0;
inline constexpr uint8_t kSheetMacro = 1;
inline constexpr uint8_t kSheetChart = 2;

// Sheet limits of the format.
inline constexpr int kMaxRows = 65536;
inline constexpr int kMaxCols = 256;

// Colour indexes (2.5.161 Icv) that mean "automatic".
inline constexpr uint16_t kIcvSystemText = 64;
inline constexpr uint16_t kIcvSystemWindow = 65;
inline constexpr uint16_t kIcvFontAuto = 0x7FFF;

}  // namespace tessaro::sheet::formats::biff
