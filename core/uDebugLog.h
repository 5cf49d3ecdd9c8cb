#pragma once
// The debug log "debug.log": one line per call, the local time
// "hh:nn:ss:zzz" (the user's time separator), a blank, the text, CR LF.
//
// It lives beside the executable when that folder belongs to this user (or
// to root), nobody else may change it, this user may write there and it is
// none of the system's program folders; otherwise in the platform's state
// folder. Tests may name the folder instead.
//
// The file is opened at the first line after DeleteDebugLog and kept open
// until the next DeleteDebugLog, a change of folder or the end of the
// process; every line is one write, so the file is complete on disk after
// each call. Only a regular file of this user with no other name is ever
// written: a symbolic link, a FIFO, a device or another user's file at the
// name is left as it is, and the log is given up for the run.
//
// A log that cannot be written costs only the log: the first failure of a
// run is recorded (DebugLogFailure) and printed once on standard error,
// and the later lines of the run are dropped.
//
// Lines are written from the scan worker thread; every function may be
// called from any thread.

#include "core/uStrFormat.h"

#include <string>
#include <vector>

// The log's path; empty when there is no folder the log may live in.
std::string DebugLogPath();
// "" puts the log back in its usual place.
void SetDebugLogFolder(const std::string& folder);

// Formats the pattern with the arguments and appends the line. A call with
// no arguments writes the pattern unchanged. False when the line could not
// be written (the failure is recorded).
bool AppendDebugLog(const std::string& pattern, const std::vector<TFormatArg>& args = {},
                    const TFormatSettings& fs = TFormatSettings::System());
// AppendDebugLog, raising EOSError with the recorded failure when the line
// could not be written.
void WriteDebugLog(const std::string& pattern, const std::vector<TFormatArg>& args = {},
                   const TFormatSettings& fs = TFormatSettings::System());
// Starts a new run: closes the log and removes it when it is a file of this
// user; anything else at the name stays. A failure is ignored.
void DeleteDebugLog();
// Why the log of this run could not be written, as shown to the user:
// "The debug log could not be written: <path>: <reason>"; empty while
// every line has been written.
std::string DebugLogFailure();
