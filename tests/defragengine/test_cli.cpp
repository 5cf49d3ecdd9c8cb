// The engine's command-line tool, run as a child process: its arguments,
// its list output for any file name, the skipped-file lines and its exit
// status.

#include "defragengine/LoopImage.h"
#include "defragengine/ToolProcess.h"
#include "defragengine/EngineText.h"

#include <regex>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

const std::string kTool = VANTOREL_ENGINE_CLI;

// Ends the current test as skipped, with the image's own reason, whenever Skip() returns a
// nonempty string. It expands to an if with no braces, so it must be used as a statement by itself
// and never before an else.
#define REQUIRE_IMAGE(img)                                                                                   \
    if (!(img).Skip().empty())                                                                               \
    GTEST_SKIP() << (img).Skip()

// The tool's escaping undone: "\\" is a backslash, "\xHH" a byte.
std::string Unescape(const std::string& s)
{
    // Works left to right in one pass, and the double-backslash test comes first. The tool's
    // "\\\\x41" (two backslashes, then x41) gives one backslash followed by the letters x41, not
    // the byte 0x41. That is how a name holding a literal backslash-x is told apart from an
    // escaped byte.
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '\\') {
            out.push_back('\\');
            ++i;
        } else if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            // Taken only when two characters follow the x. stoi reads them as hex, so "\x0a"
            // becomes byte 10, and i += 3 with the loop's ++i steps over all four characters. A
            // backslash with anything else after it, or too near the end, is copied unchanged.
            out.push_back(char(std::stoi(s.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Checks the property the escaped listing must have: no byte below 0x20, no DEL, and bytes that
// survive a round trip through UTF-16 unchanged. Utf16FromBytes turns an invalid byte into U+FFFD,
// so a raw name that is not UTF-8 fails the round trip. Valid multi-byte UTF-8 passes.
bool IsPrintableUtf8(const std::string& s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F)
            return false;
    return vtengine::Utf8FromUtf16(vtengine::Utf16FromBytes(s)) == s &&
           s.find("\xef\xbf\xbd") == std::string::npos; // no U+FFFD standing in for a bad byte
}

// "FRAGMENTS<TAB>PATH" records, by path.
std::map<std::string, int> ParseRecords(const std::vector<std::string>& records, bool escaped)
{
    // Splits each record at its first tab. The count never holds a tab, so a path containing one,
    // such as the tab file in -0 mode, stays whole. A record with no tab, or one starting with a
    // tab, is reported and left out.
    std::map<std::string, int> out;
    for (const std::string& r : records) {
        const size_t tab = r.find('\t');
        if (tab == std::string::npos || tab == 0) {
            ADD_FAILURE() << "not a record: " << r;
            continue;
        }
        const std::string path = r.substr(tab + 1);
        // In the escaped listing each path must already be printable UTF-8. It is then stored
        // unescaped, so the maps from both listing modes hold the same raw paths and can be
        // compared.
        if (escaped) {
            EXPECT_TRUE(IsPrintableUtf8(path)) << path;
        }
        // emplace fails when the path is already present, so this expectation catches any item
        // listed twice; the count before the tab is read with stoi.
        EXPECT_TRUE(out.emplace(escaped ? Unescape(path) : path, std::stoi(r.substr(0, tab))).second) << r;
    }
    return out;
}

// Matched with regex_match against the whole last line of an analysis. The defragmentation form
// adds moved= and skipped=, captured as groups 1 and 2.
const std::regex kSummary("files=\\d+ directories=\\d+ fragmented=\\d+ fragments=\\d+");
const std::regex kDefragSummary("files=\\d+ directories=\\d+ fragmented=\\d+ fragments=\\d+ moved=(\\d+) "
                                "skipped=(\\d+)");

} // namespace

// Exit status 2 means the command line itself was rejected, and the usage text goes to stderr.
// Status 1 means the arguments parsed but the path could not be used, and no usage text is
// printed. Both leave stdout empty. The "--" case gets 1, so the path after the double dash is
// taken as a path.
TEST(EngineTool, ArgumentErrorsAndUnusablePathsHaveTheirOwnStatus)
{
    // Paths that do not exist: a parsing fault can never reach a real drive.
    const std::string nowhere = "/nonexistent-vantorel-test/x";
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{}, 2},
        {{"analyze"}, 2},
        {{"defrag"}, 2},
        {{nowhere}, 2}, // a path where the command belongs
        {{"defragment", nowhere}, 2},
        {{"analyze", nowhere, "extra"}, 2},
        {{"analyze", "--bogus", nowhere}, 2},
        {{"defrag", nowhere, "-l"}, 2},
        {{"analyze", "--list", "-0", nowhere, "--verbose"}, 2},
        {{"--list"}, 2},
        {{"analyze", nowhere}, 1},
        {{"analyze", "--", nowhere}, 1},
        {{"defrag", "--list", nowhere}, 1},
        {{"analyze", "/proc"}, 1}, // not a disk file system: refused by the engine
    };
    for (const Case& c : cases) {
        // Quotes each argument so a failure names its case; an empty argument list gives an empty
        // trace.
        std::string trace;
        for (const std::string& a : c.args)
            trace += "'" + a + "' ";
        SCOPED_TRACE(trace);
        std::string out, err;
        EXPECT_EQ(RunTool(kTool, c.args, &out, &err), c.status) << err;
        EXPECT_EQ(out, "") << "nothing on stdout when nothing was analysed";
        if (c.status == 2) {
            EXPECT_NE(err.find("usage: vantorel-engine analyze|defrag"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err.find("usage:"), std::string::npos) << err;
        }
    }
    std::string out, err;
    // --help is the only case with status 0. The usage text goes to stdout and must start it
    // (rfind at position 0 is a prefix test), it must explain the \xHH escaping, and stderr stays
    // empty.
    EXPECT_EQ(RunTool(kTool, {"--help"}, &out, &err), 0);
    EXPECT_EQ(out.rfind("usage: vantorel-engine analyze|defrag", 0), 0u) << out;
    EXPECT_NE(out.find("\\xHH"), std::string::npos) << "the escaping is explained";
    EXPECT_EQ(err, "");
}

TEST(EngineTool, ListNamesEveryItemOnceWhateverItsName)
{
    LoopImage img("ext4", 48);
    REQUIRE_IMAGE(img);
    // Each name tests one rule of the escaping: a newline, bytes that are not UTF-8, a tab, a
    // literal backslash followed by x41, accented UTF-8, the bytes C2 85, and two backslashes that
    // must not come back as one.
    const std::string newline = "new\nline", odd = "odd-\xff\xfe-name", tab = "tab\there", backslash = "back\\x41slash",
                      accented = "d\xc3\xa9j\xc3\xa0", nel = "nel\xc2\x85", escapeLike = "x\\\\y";
    // A directory with a newline in its name, so the escaping must cover a path's directory part
    // as well as its last name.
    mkdir(img.Path("dir\nwith newline").c_str(), 0755);
    // Writing these three in turns fragments them; the newline file is checked below to have more
    // than one fragment, which reaches the test through its escaped record.
    img.WriteInterleaved({newline, odd, "dir\nwith newline/" + tab}, 12);
    for (const std::string& name : {backslash, accented, nel, escapeLike})
        img.WriteFile(name, 5000);
    // Every item is listed, directories included: the mount point itself, lost+found, the new
    // directory and each file, each once.
    std::set<std::string> expected = {img.Mount(), img.Path("lost+found"), img.Path("dir\nwith newline")};
    for (const std::string& name :
         {newline, odd, "dir\nwith newline/" + tab, backslash, accented, nel, escapeLike})
        expected.insert(img.Path(name));

    std::string out, err;
    ASSERT_EQ(RunTool(kTool, {"analyze", "--list", img.Mount()}, &out, &err), 0) << err;
    // The summary is the last line and is not a record, so it is matched and dropped before
    // parsing.
    std::vector<std::string> lines = Split(out, '\n');
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines.back(), kSummary)) << lines.back();
    lines.pop_back();
    const auto escaped = ParseRecords(lines, true);
    std::set<std::string> paths;
    for (const auto& [path, fragments] : escaped)
        paths.insert(path);
    EXPECT_EQ(paths, expected);
    EXPECT_GT(escaped.at(img.Path(newline)), 1);
    // The exact escaped forms: the newline as \x0a in lowercase hex, each invalid byte on its own,
    // and the backslash doubled so that x41 stays text. Accented letters appear unchanged, while
    // C2 85 is escaped byte by byte although it is valid UTF-8.
    EXPECT_NE(out.find("\t" + img.Path("new\\x0aline") + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\t" + img.Path("odd-\\xff\\xfe-name") + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\t" + img.Path("back\\\\x41slash") + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\t" + img.Path(accented) + "\n"), std::string::npos) << "valid UTF-8 as it stands";
    EXPECT_NE(out.find("\t" + img.Path("nel\\xc2\\x85") + "\n"), std::string::npos) << out;

    // With -0 or --null, each record ends in a NUL and holds the path's raw bytes; the summary
    // follows the last NUL and still ends in a newline. Parsing these without unescaping must give
    // exactly the map of the escaped listing, which also checks Unescape against the tool's
    // escaping.
    for (const char* null : {"-0", "--null"}) {
        SCOPED_TRACE(null);
        std::string raw;
        ASSERT_EQ(RunTool(kTool, {"analyze", null, img.Mount()}, &raw, &err), 0) << err;
        std::vector<std::string> records = Split(raw, '\0');
        ASSERT_FALSE(records.empty());
        EXPECT_TRUE(std::regex_match(records.back(), std::regex("files=.*\n"))) << records.back();
        records.pop_back();
        EXPECT_EQ(ParseRecords(records, false), escaped) << "the raw bytes, the same items and counts";
    }
}

// Exit status 3 reports that fragmented files were found but none could be moved, and 0 that at
// least one was moved. Each case pins some of three interleaved files, runs defrag, and checks the
// summary counts, one stderr line per file, and that no bytes changed.
TEST(EngineTool, DefragStatusSaysWhetherAnythingCouldBeMoved)
{
    struct File {
        std::string name, escaped; // as created, as the tool writes it
    };
    // A newline, a byte that is not UTF-8 and a plain name, so the stderr lines must be matched in
    // their escaped form.
    const File files[] = {{"frag\nnew line", "frag\\x0anew line"}, {"frag-\xff", "frag-\\xff"}, {"frag-plain", "frag-plain"}};
    struct Case {
        const char* what;
        std::set<std::string> pinned; // files given the attribute
        const char* attribute;        // for chattr
        const char* reason;           // a word the skip reason holds
        int status;
        int moved;
    };
    const std::set<std::string> all = {files[0].name, files[1].name, files[2].name};
    // Worked through: pinning all three gives moved=0, skipped=3 and status 3; pinning one gives
    // moved=2, skipped=1 and status 0, since a single move is enough.
    const Case cases[] = {
        {"every fragmented file immutable", all, "+i", "immutable", 3, 0},
        {"every fragmented file append-only", all, "+a", "append-only", 3, 0},
        {"one of them immutable", {files[0].name}, "+i", "immutable", 0, 2},
        {"none pinned", {}, "", "", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoopImage img("ext4", 32);
        REQUIRE_IMAGE(img);
        img.WriteInterleaved({files[0].name, files[1].name, files[2].name}, 10);
        img.WriteFile("contiguous", 100000);
        // Single quotes keep the path's newline and raw byte intact for the shell.
        for (const std::string& f : c.pinned)
            ASSERT_EQ(Shell(std::string("chattr ") + c.attribute + " '" + img.Path(f) + "'"), 0);
        const auto before = img.Checksums();

        std::string out, err;
        EXPECT_EQ(RunTool(kTool, {"defrag", img.Mount()}, &out, &err), c.status) << out << err;
        std::smatch m;
        // regex_search finds the summary anywhere in stdout; the substr check then requires that
        // nothing but its newline follows it.
        ASSERT_TRUE(std::regex_search(out, m, kDefragSummary)) << out;
        EXPECT_EQ(std::stoi(m[1]), c.moved);
        // skipped= counts exactly the pinned files; the contiguous file adds to neither count.
        EXPECT_EQ(std::stoi(m[2]), int(c.pinned.size()));
        EXPECT_EQ(out.substr(size_t(m.position(0) + m.length(0))), "\n") << "the summary is the last line";
        const std::vector<std::string> lines = Split(err, '\n');
        for (const File& f : files) {
            SCOPED_TRACE(f.escaped);
            // A skip line starts with the escaped path and ": skipped: ", then the reason. A move
            // line starts with "Moving " and ends with ": " and the escaped path. Each file must
            // have exactly one of the two kinds.
            const std::string skipped = img.Path(f.escaped) + ": skipped: ";
            const std::string moved = ": " + img.Path(f.escaped);
            std::vector<std::string> skips, moves;
            for (const std::string& line : lines) {
                if (line.rfind(skipped, 0) == 0)
                    skips.push_back(line.substr(skipped.size()));
                if (line.rfind("Moving ", 0) == 0 && line.size() > moved.size() &&
                    line.compare(line.size() - moved.size(), moved.size(), moved) == 0)
                    moves.push_back(line);
            }
            if (c.pinned.count(f.name)) {
                ASSERT_EQ(skips.size(), 1u) << err;
                EXPECT_NE(skips[0].find(c.reason), std::string::npos) << skips[0];
                EXPECT_TRUE(moves.empty()) << err;
            } else {
                EXPECT_TRUE(skips.empty()) << err;
                EXPECT_EQ(moves.size(), 1u) << err;
            }
        }
        // Whether skipped or moved, every file keeps the checksum it had before the run.
        EXPECT_EQ(img.Checksums(), before);
    }
}
