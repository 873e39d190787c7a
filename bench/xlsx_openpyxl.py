#!/usr/bin/python3
"""The xlsx benchmark's reference job: copy every row of the first sheet of
one xlsx file into a new one with openpyxl, streaming both ways
(read_only=True in, write_only=True out). Prints its peak memory in KiB."""
import resource
import sys

import openpyxl


def main(src, dst):
    book = openpyxl.load_workbook(src, read_only=True)
    out = openpyxl.Workbook(write_only=True)
    sheet = out.create_sheet(book.worksheets[0].title)
    for row in book.worksheets[0].iter_rows(values_only=True):
        sheet.append(row)
    out.save(dst)
    book.close()
    print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
