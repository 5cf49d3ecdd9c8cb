/*
 * Records once, in a class-wide field, the native processor architecture (from the system's native
 * query when it answers, else from the process's own view), and answers platform and architecture
 * questions from that field and from live system queries. QueryWindowsType turns an architecture
 * code into a short label. GetSysFolder returns one of three system folders with a trailing
 * separator. Initialize must run before the architecture queries, which otherwise see
 * kArchitectureUnknown.
 */
#include "core/uOSInfo.h"

#include "platform/SystemInfo.h"

using namespace platform;

uint16_t TOSInfo::nativeArchitecture_ = kArchitectureUnknown;

void TOSInfo::Initialize()
{
    auto native = System().NativeProcessorArchitecture();
    // An empty result from the native query falls back to the architecture the process itself
    // reports.
    nativeArchitecture_ = native ? *native : System().ProcessorArchitecture();
}

bool TOSInfo::IsNTPlatform()
{
    switch (System().PlatformId()) {
    case kPlatformWin32Nt: return true;
    case kPlatformWin32Windows:
    case kPlatformWin32s: return false;
    // A platform id outside the three known ones raises ESysInfo rather than being counted as
    // either family.
    default: throw ESysInfo();
    }
}

bool TOSInfo::IsNativeX86() { return nativeArchitecture_ == kArchitectureIntel; }

bool TOSInfo::IsNativeBuildArchitecture() { return nativeArchitecture_ == BuildArchitecture(); }

uint16_t TOSInfo::NativeArchitecture() { return nativeArchitecture_; }

void QueryWindowsType(TWindowsTypeEx& windowsType)
{
    // Without a native query the architecture recorded at start stands in.
    uint16_t code = TOSInfo::NativeArchitecture();
    // A native query that throws is ignored, so the value recorded by Initialize is kept.
    try {
        if (auto native = System().NativeProcessorArchitecture())
            code = *native;
    } catch (...) {
    }
    switch (code) {
    case kArchitectureAmd64: windowsType.Architecture = "x64"; break;
    case kArchitectureIa64:
    // Both IA-64 codes map to "IA64", including the 32-bit-on-Win64 code.
    case kArchitectureIa32OnWin64: windowsType.Architecture = "IA64"; break;
    // Any other code, kArchitectureUnknown included, is reported as "x86".
    default: windowsType.Architecture = "x86";
    }
}

std::string GetSysFolder(int kind)
{
    auto withDelim = [](const std::string& p) {
        // An empty path stays empty instead of becoming a lone separator.
        return p.empty() ? p : IncludeTrailingPathDelimiter(p);
    };
    switch (kind) {
    case kSysFolderTemp: return withDelim(System().TempFolder());
    case kSysFolderWindows: return withDelim(System().WindowsDirectory());
    case kSysFolderSystem: return withDelim(System().SystemDirectory());
    // An unknown kind gives empty text.
    default: return "";
    }
}
