// A save replaces only what it may: not a file that appears meanwhile
// without leave, never a folder; the file it leaves has the mode of the one
// it replaced; a name the file system takes is saved, however long.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "spreadsheet/errors.h"
#include "spreadsheet/formats/common/atomic_file.h"
#include "spreadsheet/formats/formats.h"
#include "spreadsheet/workbook.h"
#include "spreadsheet/worksheet.h"

namespace {

namespace fs = std::filesystem;
using namespace tessaro::sheet;
using formats::IfExists;

struct AtomicSave : ::testing::Test {
    const tessaro::test::ScratchDir scratch{"tessaro-atomic"};
    const fs::path dir = scratch.path();
    Workbook book;
    void SetUp() override { book.addWorksheet("Sheet1").setText(0, 0, "new"); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    static mode_t modeOf(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
};

// Both ways a writer gets its temporary file (by path, by descriptor): a file
// made at the target's name while the writer runs stays without leave, and
// is replaced with it.
TEST_F(AtomicSave, AFileThatAppearsMeanwhileIsReplacedOnlyWithLeave) {
    const fs::path target = dir / "out.csv";
    for (const IfExists ifExists : {IfExists::Refuse, IfExists::Replace}) {
        for (const bool byPath : {true, false}) {
            SCOPED_TRACE(std::string(byPath ? "by path" : "by descriptor") +
                         (ifExists == IfExists::Refuse ? ", refuse" : ", replace"));
            fs::remove(target);
            auto appear = [&] { std::ofstream(target, std::ios::binary) << "theirs"; };
            try {
                if (byPath)
                    formats::writeAtomically(
                        target,
                        [&](const fs::path& temp) {
                            appear();
                            std::ofstream(temp, std::ios::binary) << "ours";
                        },
                        ifExists);
                else
                    formats::writeAtomicallyThrough(
                        target,
                        [&](int fd) {
                            appear();
                            ASSERT_EQ(::write(fd, "ours", 4), 4);
                        },
                        ifExists);
                EXPECT_EQ(ifExists, IfExists::Replace) << "replaced without leave";
            } catch (const FileError& e) {
                EXPECT_EQ(ifExists, IfExists::Refuse) << e.what();
                EXPECT_EQ(e.kind(), ErrorKind::FileExists) << e.what();
            }
            EXPECT_EQ(engine_test::slurp(target), ifExists == IfExists::Refuse ? "theirs" : "ours");
            EXPECT_EQ(names(), std::vector<std::string>{"out.csv"});
        }
    }
    // Refused before any work when the file is there from the start.
    bool wrote = false;
    EXPECT_THROW(formats::writeAtomically(
                     target, [&](const fs::path&) { wrote = true; }, IfExists::Refuse),
                 FileError);
    EXPECT_FALSE(wrote);
}

// Each writer, over a file of mode 0600 (and 0640, 0604), and for a new file
// under two umasks.
TEST_F(AtomicSave, TheSavedFileHasTheModeOfTheOneItReplacesOrTheUmasks) {
    for (const char* ext : {".csv", ".xlsx", ".xls"}) {
        const fs::path target = dir / (std::string("out") + ext);
        SCOPED_TRACE(target);
        for (const mode_t old : {0600, 0640, 0604}) {
            std::ofstream(target) << "old";
            ASSERT_EQ(::chmod(target.c_str(), old), 0);
            formats::write(book, target);
            EXPECT_EQ(modeOf(target), old);
        }
        for (const mode_t mask : {022, 077}) {
            fs::remove(target);
            const mode_t before = ::umask(mask);
            formats::write(book, target, IfExists::Refuse);
            ::umask(before);
            EXPECT_EQ(modeOf(target), 0666 & ~mask);
        }
        fs::remove(target);
    }
}

TEST_F(AtomicSave, NamesUpTo255BytesSaveAndLeaveNoTemporaryFile) {
    const std::string korean = "합";  // 3 bytes
    struct Case {
        std::string stem;
    } const cases[] = {
        {std::string(240, 'a')},  // 244 bytes with ".csv"
        {std::string(251, 'b')},  // 255
        {std::string(1, 'c') +
         [&] {
             std::string s;
             for (int i = 0; i < 83; ++i)
                 s += korean;
             return s;
         }()},  // 254, cut inside a character if cut by bytes
    };
    for (const Case& c : cases) {
        for (const char* ext : {".csv", ".xlsx", ".xls"}) {
            const std::string name = c.stem.substr(0, 255 - std::strlen(ext)) + ext;
            SCOPED_TRACE(name.size());
            formats::write(book, dir / name);
            EXPECT_EQ(names(), std::vector<std::string>{name});
            auto back = formats::read(dir / name);
            EXPECT_EQ(engine_test::describe(engine_test::firstSheet(*back), 0, 0), "t:new");
            fs::remove(dir / name);
        }
    }
    // The temporary name stays a name: within 255 bytes, starting ".~", and
    // cut where a character starts.
    for (const Case& c : cases) {
        const std::string temp = formats::temporaryName(c.stem + ".xlsx", 999999);
        EXPECT_LE(temp.size(), 255u);
        EXPECT_EQ(temp.rfind(".~", 0), 0u);
        EXPECT_EQ(temp.substr(temp.size() - 10), ".tmp999999");
        const unsigned char after = static_cast<unsigned char>(temp[temp.size() - 11]);
        EXPECT_TRUE(after < 0x80 || after == 0xA9) << int(after);  // "합" is ED 95 A9
    }
    EXPECT_EQ(formats::temporaryName("m.csv", 42), ".~m.csv.tmp42");
}

TEST_F(AtomicSave, AFolderOfThatNameIsSaidToBeAFolder) {
    fs::create_directories(dir / "out.xlsx" / "inside");
    for (const IfExists ifExists : {IfExists::Refuse, IfExists::Replace}) {
        try {
            formats::write(book, dir / "out.xlsx", ifExists);
            ADD_FAILURE() << "saved";
        } catch (const FileError& e) {
            EXPECT_EQ(e.kind(), ErrorKind::IsFolder) << e.what();
        }
    }
    EXPECT_TRUE(fs::is_directory(dir / "out.xlsx" / "inside"));
    EXPECT_EQ(names(), std::vector<std::string>{"out.xlsx"});
}

}  // namespace
