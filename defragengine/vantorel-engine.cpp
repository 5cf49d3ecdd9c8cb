// vantorel-engine: runs the engine from the command line.
//
//   vantorel-engine analyze|defrag [--list | -0] [--trim | --force-defrag] PATH
//   vantorel-engine defrag PATH FILE...
//   vantorel-engine map [--cells N] PATH
//   vantorel-engine --help
//
// defrag on a solid-state drive trims its free space instead of moving files;
// --trim only trims, whatever the drive; --force-defrag defragments whatever
// the drive. A defragmentation runs in the idle I/O class at a lowered
// processor priority.
//
// PATH may be any path on the file system; the pass runs over the mounted
// file system that holds it.
//
// stdout: with --list, one line "FRAGMENTS<TAB>PATH" per item; with -0
// (--null), one record "FRAGMENTS<TAB>PATH<NUL>" per item with the path's raw
// bytes. The last line is the summary
//   files=N directories=N fragmented=N fragments=N
// followed in defrag mode by " moved=N skipped=N", and " trimmed=BYTES"
// when the free space was trimmed.
//
// defrag PATH FILE... defragments only the named files (on the file system
// that holds PATH); a named file left as it was is reported on stderr as
// "not defragmented: FILE: REASON" or "FILE: skipped: REASON".
//
// map prints the block map in N cells (64 by default; at most the map's
// resolution, 65536), one line per cell:
//   INDEX<TAB>STATE<TAB>FIRST-LAST<TAB>free=N contiguous=N fragmented=N folder=N unmovable=N[<TAB>PATH]
// STATE is what most of the cell's clusters hold: free, contiguous,
// fragmented, folder (folders and the file system's metadata) or unmovable;
// FIRST-LAST its clusters (inclusive); the counts are clusters of each kind;
// PATH the largest file with clusters in the cell. Without a free-space map
// (btrfs) clusters no file holds count as free.
//
// stderr: progress and the engine's messages, one per line; a file the
// engine leaves alone as "PATH: skipped: REASON", a moved file as
// "Moving N clusters from A to B: PATH".
//
// Paths in lines (stdout and stderr) are escaped so that every line is one
// item: a backslash is written "\\"; a tab, a newline, any other control
// character (U+0000..U+001F, U+007F..U+009F), U+2028, U+2029 and every byte
// that is not part of valid UTF-8 are written "\xHH", one per byte (HH: two
// lower-case hex digits). Everything else is written as it stands.
//
// Exit status with FILE operands: 0 every named file is in one piece; 3 a
// named file was skipped or not found.
// Exit status: 0 the pass finished (in defrag mode: a file was moved, or
// none needed moving); 3 in defrag mode when files needed moving and none
// was moved (all skipped); 1 the pass did not finish (stopped, file system
// failed, PATH not usable, the trim refused); 2 usage error; 4 a trim was due
// but the device accepts no discards ("TRIM not supported"; nothing changed).

#include "defragengine/BlockMap.h"
#include "defragengine/EngineMessages.h"
#include "defragengine/EngineText.h"
#include "defragengine/EngineTree.h"
#include "defragengine/JkDefrag.h"
#include "platform/Priority.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kUsage[] = "usage: vantorel-engine analyze|defrag [--list | -0] [--trim | --force-defrag] PATH\n"
                      "       vantorel-engine defrag PATH FILE...\n"
                      "       vantorel-engine map [--cells N] PATH\n"
                      "       vantorel-engine --help\n";

const char kHelp[] =
    "Runs the engine over the mounted file system that holds PATH.\n"
    "  analyze   report fragmentation only\n"
    "  defrag    defragment the file system's fragmented files (ext4, xfs,\n"
    "            btrfs); on a solid-state drive, trim its free space instead;\n"
    "            with FILE operands, only those files\n"
    "  --trim    (defrag) only trim the free space, whatever the drive\n"
    "  --force-defrag  (defrag) defragment, whatever the drive\n"
    "  map       the block map, one line per cell:\n"
    "            INDEX STATE FIRST-LAST free=N contiguous=N fragmented=N folder=N\n"
    "            unmovable=N [LARGEST-FILE], tab-separated\n"
    "  --cells N the map's cell count (default 64)\n"
    "  --list    one line FRAGMENTS<TAB>PATH per file and directory\n"
    "  -0, --null  the same as records ended by NUL, paths as raw bytes\n"
    "  --        ends the options\n"
    "Paths in lines are escaped: \\\\ for a backslash, \\xHH for each byte of a\n"
    "control character, U+2028, U+2029 or invalid UTF-8.\n"
    "The last stdout line is files=N directories=N fragmented=N fragments=N\n"
    "(defrag adds moved=N skipped=N, and trimmed=BYTES after a trim). Skipped\n"
    "files are reported on stderr as PATH: skipped: REASON.\n"
    "Exit status: 0 finished; 3 defrag moved nothing although files needed it;\n"
    "1 the pass did not finish; 2 usage error; 4 TRIM not supported.\n";

enum class List { None, Lines, Null };

List gList = List::None;
bool gDefrag = false;
int32_t gTrimOutcome = kTrimNone;
int64_t gTrimmedBytes = 0;
bool gFinished = false;
bool gMap = false;
int64_t gCells = 64;
std::vector<EngineMapCell> gBuckets;
int32_t gRunState = kRunStateIdle;
int64_t gLastPercent = -1;
int64_t gStillFragmentedFiles = 0;
std::string gSummary;
std::set<std::string> gMoved, gSkipped;
// Named files a per-file pass left fragmented for another reason than a skip.
int64_t gNotDone = 0;

// The escaped form of bytes, for line-oriented output (see the header).
std::string Escape(const std::string& bytes)
{
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    auto hex = [&](unsigned char c) {
        out += "\\x";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    };
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                hex(c);
            else
                out.push_back(char(c));
            ++i;
            continue;
        }
        // A multi-byte sequence: its length, and the code point it makes.
        int len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        uint32_t cp = len == 2 ? c & 0x1Fu : len == 3 ? c & 0x0Fu : c & 0x07u;
        bool ok = len > 0 && i + size_t(len) <= n;
        for (int k = 1; ok && k < len; ++k) {
            ok = (s[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (s[i + k] & 0x3Fu);
        }
        ok = ok && !(len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
             !(len == 4 && (cp < 0x10000 || cp > 0x10FFFF));
        if (!ok) {
            hex(c); // one invalid byte; what follows is looked at afresh
            ++i;
            continue;
        }
        const bool control = cp <= 0x9F || cp == 0x2028 || cp == 0x2029;
        for (int k = 0; k < len; ++k) {
            if (control)
                hex(s[i + k]);
            else
                out.push_back(char(s[i + k]));
        }
        i += size_t(len);
    }
    return out;
}

void OnStatus(EngineStatus* s)
{
    static const char* const kNames[] = {"", "Analyze", "Defragmentation", "ForcedFill", "Sort", "Fast Optimize",
                                         "Move Up", "Finished", "Fixup"};
    if (!s)
        return;
    std::fprintf(stderr, "phase: %s\n", s->PhaseCode >= 1 && s->PhaseCode <= 8 ? kNames[s->PhaseCode] : "");
    gLastPercent = -1;
    if (s->PhaseCode != kPhaseFinished)
        return;
    gFinished = true;
    gTrimOutcome = s->TrimOutcome;
    gTrimmedBytes = s->TrimmedBytes;
    int64_t fragments = 0;
    for (EngineItem* i = TreeSmallest(s->ItemRoot); i; i = TreeNext(i)) {
        const int32_t count = FragmentCount(i);
        fragments += count;
        if (count > 1 && !i->IsDirectory)
            ++gStillFragmentedFiles;
        if (gList == List::None)
            continue;
        const std::string path = EngineItemPath(i);
        if (gList == List::Lines)
            std::printf("%d\t%s\n", count, Escape(path).c_str());
        else if (gList == List::Null)
            std::printf("%d\t%s%c", count, path.c_str(), '\0');
    }
    if (gMap) {
        const int32_t n = CopyBlockMap(nullptr, 0);
        gBuckets.resize(size_t(n));
        if (n > 0)
            CopyBlockMap(gBuckets.data(), n);
        // The largest files' names are read now, while the pass owns them.
        const std::vector<EngineMapCell> cells = vtengine::AggregateMap(gBuckets, gCells);
        for (size_t i = 0; i < cells.size(); ++i) {
            const EngineMapCell& c = cells[i];
            std::printf("%zu\t%s\t%lld-%lld\tfree=%lld contiguous=%lld fragmented=%lld folder=%lld unmovable=%lld", i,
                        vtengine::MapStateName(c.State), (long long)c.FirstCluster,
                        (long long)(c.FirstCluster + c.Clusters - 1), (long long)c.Kinds[kMapFree],
                        (long long)c.Kinds[kMapContiguous], (long long)c.Kinds[kMapFragmented],
                        (long long)c.Kinds[kMapFolder], (long long)c.Kinds[kMapUnmovable]);
            if (c.Largest)
                std::printf("\t%s", Escape(EngineItemPath(c.Largest)).c_str());
            std::printf("\n");
        }
    }
    gSummary = "files=" + std::to_string(s->FileCount) + " directories=" + std::to_string(s->FolderCount) +
               " fragmented=" + std::to_string(s->FragmentedItemCount) + " fragments=" + std::to_string(fragments);
    std::fprintf(stderr,
                 "clusters=%lld cluster-bytes=%lld free=%lld gaps=%lld largest-gap=%lld small-gaps=%lld\n",
                 (long long)s->VolumeClusters, (long long)s->ClusterBytes, (long long)s->FreeClusters,
                 (long long)s->GapCount, (long long)s->LargestGap, (long long)s->SmallGapCount);
}

void OnProgress(EngineStatus* s)
{
    if (!s || s->WorkTotal <= 0)
        return;
    const int64_t percent = s->WorkDone * 100 / s->WorkTotal;
    if (percent != gLastPercent && isatty(2))
        std::fprintf(stderr, "\r%3lld%%", (long long)percent);
    gLastPercent = percent;
}

void OnMove(EngineItem* item, int64_t clusters, int64_t from, int64_t to)
{
    const std::string path = EngineItemPath(item);
    gMoved.insert(path);
    std::fprintf(stderr, "Moving %lld clusters from %lld to %lld: %s\n", (long long)clusters, (long long)from,
                 (long long)to, Escape(path).c_str());
}

void OnDebug(int32_t level, EngineItem* item, const EngineChar* text)
{
    if (level > 1 || !text)
        return;
    const std::string message = vtengine::Utf8FromUtf16(text);
    if (message.rfind("not defragmented: ", 0) == 0 && !message.ends_with(": it is not fragmented"))
        ++gNotDone;
    if (item && message.rfind("skipped: ", 0) == 0) {
        const std::string path = EngineItemPath(item);
        gSkipped.insert(path);
        std::fprintf(stderr, "%s: %s\n", Escape(path).c_str(), Escape(message).c_str());
        return;
    }
    std::fprintf(stderr, "%s\n", Escape(message).c_str());
}

void OnSignal(int) { StopJkDefrag(&gRunState, 1000); }

// The mount point holding path: the topmost directory on the same device.
std::string MountPointOf(const std::string& path)
{
    char* real = realpath(path.c_str(), nullptr);
    if (!real)
        return std::string();
    std::string dir = real;
    std::free(real);
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0)
        return std::string();
    if (!S_ISDIR(st.st_mode))
        dir = dir.substr(0, dir.rfind('/') > 0 ? dir.rfind('/') : 1);
    stat(dir.c_str(), &st);
    while (dir != "/") {
        const std::string parent = dir.rfind('/') > 0 ? dir.substr(0, dir.rfind('/')) : "/";
        struct stat ps {};
        if (stat(parent.c_str(), &ps) != 0 || ps.st_dev != st.st_dev)
            break;
        dir = parent;
    }
    return dir;
}

// Raw bytes travel as U+DC80..U+DCFF, so that any path can be named.
std::u16string Utf16Arg(const std::string& bytes)
{
    std::u16string out;
    const std::u16string decoded = vtengine::Utf16FromBytes(bytes);
    if (vtengine::Utf8FromUtf16(decoded) == bytes)
        return decoded;
    for (unsigned char c : bytes)
        out.push_back(c < 0x80 ? char16_t(c) : char16_t(0xDC00 + c));
    return out;
}

int Usage(const std::string& problem)
{
    std::fprintf(stderr, "vantorel-engine: %s\n%s", Escape(problem).c_str(), kUsage);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string command, path, fixOption;
    std::vector<std::string> files;
    int operands = 0;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (options && a == "--") {
            options = false;
        } else if (options && (a == "--help" || a == "-h")) {
            std::printf("%s%s", kUsage, kHelp);
            return 0;
        } else if (options && a == "--list") {
            if (gList == List::None)
                gList = List::Lines;
        } else if (options && (a == "-0" || a == "--null")) {
            gList = List::Null;
        } else if (options && (a == "--trim" || a == "--force-defrag")) {
            if (!fixOption.empty() && fixOption != a)
                return Usage("--trim and --force-defrag exclude each other");
            fixOption = a;
        } else if (options && (a == "--cells" || a.rfind("--cells=", 0) == 0)) {
            std::string value = a.size() > 7 ? a.substr(8) : (i + 1 < argc ? argv[++i] : "");
            char* end = nullptr;
            errno = 0;
            const long long n = value.empty() ? 0 : std::strtoll(value.c_str(), &end, 10);
            if (value.empty() || *end || errno || n < 1 || n > vtengine::kMapBuckets)
                return Usage("--cells wants a number from 1 to " + std::to_string(vtengine::kMapBuckets));
            gCells = n;
        } else if (options && a.size() > 1 && a[0] == '-') {
            return Usage("unknown option " + a);
        } else if (++operands == 1) {
            command = a;
        } else if (operands == 2) {
            path = a;
        } else if (command == "defrag") {
            files.push_back(a);
        } else {
            return Usage("unexpected argument " + a);
        }
    }
    if (command.empty())
        return Usage("no command");
    if (command != "analyze" && command != "defrag" && command != "map")
        return Usage("unknown command " + command);
    if (path.empty())
        return Usage("no path");
    gDefrag = command == "defrag";
    if (!fixOption.empty() && !gDefrag)
        return Usage(fixOption + " goes with defrag");
    if (!fixOption.empty() && !files.empty())
        return Usage(fixOption + " does not go with FILE operands");
    const int32_t mode = !gDefrag                       ? kModeAnalyze
                         : fixOption == "--trim"        ? kModeTrim
                         : fixOption == "--force-defrag" ? kModeForceDefragment
                                                         : kModeDefragment;
    // The user's own reads and writes go first.
    if (gDefrag)
        platform::SetThreadWorkPriority(platform::WorkPriority::Background);
    gMap = command == "map";
    if (gMap)
        gList = List::None;
    const std::string root = MountPointOf(path);
    if (root.empty()) {
        std::fprintf(stderr, "vantorel-engine: %s: %s\n", Escape(path).c_str(), std::strerror(errno));
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    const std::u16string root16 = Utf16Arg(root);
    int32_t aux = 0;
    int32_t rc = 1;
    if (!files.empty()) {
        // Each file by its full path, as the engine names its items.
        std::vector<std::u16string> names;
        for (const std::string& f : files) {
            char* real = realpath(f.c_str(), nullptr);
            std::string full = real ? std::string(real) : f;
            std::free(real);
            names.push_back(Utf16Arg(full));
        }
        std::vector<const EngineChar*> pointers;
        for (const std::u16string& n : names)
            pointers.push_back(n.c_str());
        rc = RunJkDefragFiles(root16.c_str(), pointers.data(), int32_t(pointers.size()), &gRunState, OnStatus, OnMove,
                              nullptr, OnDebug, OnProgress, nullptr,
                              const_cast<const EngineChar**>(kEngineMessagePatterns));
    } else {
        rc = RunJkDefrag2(root16.c_str(), mode, 100, 1.0, nullptr, nullptr,
                          &gRunState, &aux, OnStatus, OnMove, nullptr, OnDebug, OnProgress, nullptr,
                          const_cast<const EngineChar**>(kEngineMessagePatterns));
    }
    if (isatty(2))
        std::fprintf(stderr, "\n");
    struct rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    std::fprintf(stderr, "peak-rss-kib=%ld\n", ru.ru_maxrss);
    if (rc != 0 || !gFinished) {
        std::fprintf(stderr, "vantorel-engine: the pass over %s did not finish\n", Escape(root).c_str());
        return 1;
    }
    // A file counts once however often the engine named it.
    for (const std::string& p : gMoved)
        gSkipped.erase(p);
    if (gDefrag)
        gSummary += " moved=" + std::to_string(gMoved.size()) + " skipped=" + std::to_string(gSkipped.size());
    if (gTrimOutcome == kTrimDone)
        gSummary += " trimmed=" + std::to_string(gTrimmedBytes);
    std::printf("%s\n", gSummary.c_str());
    if (gTrimOutcome == kTrimNotSupported)
        return 4;
    if (gTrimOutcome == kTrimFailed)
        return 1;
    // A trimmed drive moves no file on purpose.
    if (gTrimOutcome == kTrimDone)
        return 0;
    // Nothing moved although files needed it: every candidate was skipped,
    // or the file system could not be defragmented at all.
    if (!files.empty())
        return gSkipped.empty() && gNotDone == 0 ? 0 : 3;
    if (gDefrag && gMoved.empty() && (!gSkipped.empty() || gStillFragmentedFiles > 0))
        return 3;
    return 0;
}
