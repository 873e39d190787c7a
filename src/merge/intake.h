// The input filter, the folder scan and the list order shared by the window
// and the command line. Paths are UTF-8 with '/' as the folder separator.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::merge {

// True when `text` has no '~' and contains ".xls", ".xlsx", ".csv", ".XLS",
// ".XLSX" or ".CSV" anywhere. Exact substring tests, case-sensitive; it is
// not a test of the final extension (Book.Xls fails, old.xls.bak passes).
bool PassesInputFilter(std::string_view text);

// Called once per folder scanned, after the folder is opened and before its
// entries are looked at; the window handles pending events there.
using FolderHook = std::function<void()>;

// A folder the scan could not open (its path, without the trailing '/', and
// the errno), so that it is said rather than skipped.
using UnreadableFolderHook = std::function<void(const std::string& folder, int error)>;

// Adds every file of `folder` (which ends with '/') and its subfolders whose
// bare name passes the filter, depth first, in the order the file system
// returns entries. Hidden entries are included; symbolic links are taken as
// what they point to, folders too, but a folder already being scanned (a link
// back up the tree) is not entered again. Dangling links add nothing; a
// folder that can't be opened adds nothing and goes to `unreadable`.
void CollectFolder(const std::string& folder, std::vector<std::string>& list,
                   const FolderHook& eachFolder = {}, const UnreadableFolderHook& unreadable = {});

// One dropped or named path: a folder (links followed) is scanned with '/'
// appended; a file is added when its whole path passes the filter. A path
// that is not there adds nothing, and so does an empty path; one whose
// attributes can't be read for another reason is taken as a folder, so it
// goes to `unreadable`. Only regular files are listed, by both routes.
void CollectPath(const std::string& path, std::vector<std::string>& list,
                 const FolderHook& eachFolder = {}, const UnreadableFolderHook& unreadable = {});

// A path the user named (on the command line that started the program, or
// with "Open with"): a folder is scanned as a dropped one is, with the
// filter; a regular file is listed whatever its name, since its content
// decides how it is read. Anything else adds nothing.
void CollectNamedPath(const std::string& path, std::vector<std::string>& list,
                      const FolderHook& eachFolder = {},
                      const UnreadableFolderHook& unreadable = {});

// The list order of the list box the window imitates, level by level: the
// letters (case ignored, hyphen and apostrophe ignored, punctuation before
// digits before Latin letters before Hangul in dictionary order before other
// scripts by code point; an accented Latin letter counts as its base letter,
// '/' as the backslash it stands for), then the accents over the whole name,
// then letter case (upper first). Paths equal by those are ordered by fewer
// ignored characters, then by code point, so the order never depends on the
// order of arrival.
bool FileListLess(std::string_view a, std::string_view b);
void SortFileList(std::vector<std::string>& list);

// List order, but a run of digits weighs as its number: "2월" < "10월",
// "file2" < "file10"; equal numbers ("07", "7") then go by FileListLess.
bool NaturalListLess(std::string_view a, std::string_view b);

// Sorts `batch` and merges it into `sorted` (already in list order) in
// linear time; on equal keys the entries already listed come first.
void MergeIntoFileList(std::vector<std::string>& sorted, std::vector<std::string> batch);

}  // namespace tessaro::merge
