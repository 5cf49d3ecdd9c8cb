// vantorel-engine: runs the engine from the command line.
//
//   vantorel-engine analyze|defrag [--list | -0] PATH
//   vantorel-engine --help
//
// PATH may be any path on the file system; the pass runs over the mounted
// file system that holds it.
//
// stdout: with --list, one line "FRAGMENTS<TAB>PATH" per item; with -0
// (--null), one record "FRAGMENTS<TAB>PATH<NUL>" per item with the path's raw
// bytes. The last line is the summary
//   files=N directories=N fragmented=N fragments=N
// followed in defrag mode by " moved=N skipped=N".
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
// Exit status: 0 the pass finished (in defrag mode: a file was moved, or
// none needed moving); 3 in defrag mode when files needed moving and none
// was moved (all skipped); 1 the pass did not finish (stopped, file system
// failed, PATH not usable); 2 usage error.

#include "defragengine/EngineMessages.h"
#include "defragengine/EngineText.h"
#include "defragengine/EngineTree.h"
#include "defragengine/JkDefrag.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kUsage[] = "usage: vantorel-engine analyze|defrag [--list | -0] PATH\n"
                      "       vantorel-engine --help\n";

const char kHelp[] =
    "Runs the engine over the mounted file system that holds PATH.\n"
    "  analyze   report fragmentation only\n"
    "  defrag    defragment the file system's fragmented files (ext4, xfs, btrfs)\n"
    "  --list    one line FRAGMENTS<TAB>PATH per file and directory\n"
    "  -0, --null  the same as records ended by NUL, paths as raw bytes\n"
    "  --        ends the options\n"
    "Paths in lines are escaped: \\\\ for a backslash, \\xHH for each byte of a\n"
    "control character, U+2028, U+2029 or invalid UTF-8.\n"
    "The last stdout line is files=N directories=N fragmented=N fragments=N\n"
    "(defrag adds moved=N skipped=N). Skipped files are reported on stderr as\n"
    "PATH: skipped: REASON.\n"
    "Exit status: 0 finished; 3 defrag moved nothing although files needed it;\n"
    "1 the pass did not finish; 2 usage error.\n";

enum class List { None, Lines, Null };

List gList = List::None;
bool gDefrag = false;
bool gFinished = false;
int32_t gRunState = kRunStateIdle;
int64_t gLastPercent = -1;
int64_t gStillFragmentedFiles = 0;
std::string gSummary;
std::set<std::string> gMoved, gSkipped;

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

int Usage(const std::string& problem)
{
    std::fprintf(stderr, "vantorel-engine: %s\n%s", Escape(problem).c_str(), kUsage);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string command, path;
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
        } else if (options && a.size() > 1 && a[0] == '-') {
            return Usage("unknown option " + a);
        } else if (++operands == 1) {
            command = a;
        } else if (operands == 2) {
            path = a;
        } else {
            return Usage("unexpected argument " + a);
        }
    }
    if (command.empty())
        return Usage("no command");
    if (command != "analyze" && command != "defrag")
        return Usage("unknown command " + command);
    if (path.empty())
        return Usage("no path");
    gDefrag = command == "defrag";
    const std::string root = MountPointOf(path);
    if (root.empty()) {
        std::fprintf(stderr, "vantorel-engine: %s: %s\n", Escape(path).c_str(), std::strerror(errno));
        return 1;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    const std::u16string root16 = [&] {
        // Raw bytes travel as U+DC80..U+DCFF, so any mount point can be named.
        std::u16string out;
        const std::u16string decoded = vtengine::Utf16FromBytes(root);
        if (vtengine::Utf8FromUtf16(decoded) == root)
            return decoded;
        for (unsigned char c : root)
            out.push_back(c < 0x80 ? char16_t(c) : char16_t(0xDC00 + c));
        return out;
    }();
    int32_t aux = 0;
    const int32_t rc = RunJkDefrag2(root16.c_str(), gDefrag ? kModeDefragment : kModeAnalyze, 100, 1.0, nullptr,
                                    nullptr, &gRunState, &aux, OnStatus, OnMove, nullptr, OnDebug, OnProgress,
                                    nullptr, const_cast<const EngineChar**>(kEngineMessagePatterns));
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
    std::printf("%s\n", gSummary.c_str());
    // Nothing moved although files needed it: every candidate was skipped,
    // or the file system could not be defragmented at all.
    if (gDefrag && gMoved.empty() && (!gSkipped.empty() || gStillFragmentedFiles > 0))
        return 3;
    return 0;
}
