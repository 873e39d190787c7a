#!/usr/bin/python3
"""Makes the bundled xlsx sample with openpyxl (the CSV samples are hand-written)."""
import datetime
import openpyxl
from openpyxl.styles import Font, PatternFill, Alignment

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "3월"
ws.append(["지점", "월", "매출", "담당자", "마감일"])
ws.append(["서울", "2026-03", 1702000, "김민수", datetime.date(2026, 3, 31)])
ws.append(["부산", "2026-03", 1120000, "이서연", datetime.date(2026, 3, 31)])
ws.append(["합계", None, 2822000, None, None])
for c in ws[1]:
    c.font = Font(bold=True, color="FFFFFF")
    c.fill = PatternFill("solid", fgColor="4472C4")
    c.alignment = Alignment(horizontal="center")
for r in range(2, 5):
    ws.cell(r, 3).number_format = "#,##0"
    ws.cell(r, 5).number_format = "yyyy-mm-dd"
ws.column_dimensions["A"].width = 12
ws.column_dimensions["C"].width = 14
ws.column_dimensions["E"].width = 13

memo = wb.create_sheet("메모")
memo["A1"] = "내부 메모: 합치지 않는 숨은 시트"
memo.sheet_state = "hidden"
wb.save("2026-03_매출.xlsx")
