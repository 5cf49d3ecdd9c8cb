#pragma once
// The persistent settings record and its store under
// HKEY_CURRENT_USER\Software\Quorbis\Vantorel. Read once at start-up, written
// once at exit, main thread only. The record itself is plain data owned by
// the main window.

#include "platform/Exceptions.h"

#include <bitset>
#include <cstdint>
#include <optional>
#include <string>

struct TSettings {
    bool AutoRun = true;
    bool CloseToTray = true;
    bool UseProxy = false;
    std::string LastScanDate;
    std::string LastDefragDate;
    std::string LastDefragRes;
    std::string ProxyHost;
    std::string ProxyPort;
    std::string ProxyLogin;
    std::string ProxyPassw;
    int32_t ErrFound = 0;
    int32_t ErrFixed = 0;

    bool operator==(const TSettings&) const = default;
};

// Registry errors raised by the store ("Failed to get data for '%s'", ...).
class ERegistryException : public Exception {
public:
    using Exception::Exception;
};

// What ReadSettings learnt, so that an exit never overwrites what was not
// read: a value is written back only when it was read (or found missing)
// or when the program has changed it since.
struct TSettingsOrigin {
    bool Read = false;       // ReadSettings ran (also when it failed part-way)
    bool StoreFailed = false; // the store itself could not be read (unreadable, damaged): nothing is written over it
    std::bitset<12> Known;   // per value, in store order: read or known to be missing
    TSettings AsRead;        // the record as ReadSettings left it
};

extern const char* const kSettingsKey;   // "\Software\Quorbis\Vantorel"

// Fills the whole record; raises ERegistryException for a value of the wrong
// type (fields read before it keep their values) and EOSError for a damaged
// store. origin, when given, records what was read, also on failure.
void ReadSettings(TSettings& settings, TSettingsOrigin* origin = nullptr);

// Stores a copy of the record, then has the program started at login, hidden
// (exeName + " /ot"), or no longer. With an origin, only what was read or has
// changed is written, and nothing at all (not the start at login either) when
// the settings were never read or the store could not be read: the error
// ReadSettings raised was the one report of it.
void WriteSettings(const TSettings& settings, const std::string& exeName,
                   const TSettingsOrigin* origin = nullptr);

// The size of one of the program's resizable windows, kept in the same store
// under kSettingsKey + "\\Windows\\<name>" as the numbers "Width" and
// "Height", so that it lands in the user's own settings file also when the
// program runs as root on the user's behalf.
struct TWindowSize {
    int32_t Width = 0;
    int32_t Height = 0;
    bool operator==(const TWindowSize&) const = default;
};
constexpr int32_t kMaxWindowSide = 32767;

// The stored size; nullopt when it is missing, not two numbers, or outside
// 1..kMaxWindowSide, and when the store cannot be read at all (ReadSettings
// reports that).
std::optional<TWindowSize> ReadWindowSize(const std::string& name);
// Stores the size (both values in one change); raises ERegistryException
// when the store cannot be written, EOSError when it is damaged (then it is
// left as it was). A size outside 1..kMaxWindowSide is not stored.
void WriteWindowSize(const std::string& name, TWindowSize size);
