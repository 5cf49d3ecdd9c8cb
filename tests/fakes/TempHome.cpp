/*
 * Gives a test a fresh home directory. The constructor makes a unique directory under the system
 * temp folder and points HOME and XDG_CONFIG_HOME at it and at Config(). It saves whatever it
 * replaces and sets aside the sudo and pkexec invoker variables. The destructor restores every
 * variable and deletes the directory. Read, Write and Exists are byte-exact file helpers for the
 * test's checks.
 */
#include "fakes/TempHome.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

TempHome::TempHome()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantorel-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why it gets the string's writable buffer.
    path_ = mkdtemp(tmpl.data());
    // Whether a variable existed is kept apart from its value, so the destructor can unset it
    // rather than set it empty.
    if (const char* h = std::getenv("HOME")) { hadHome_ = true; oldHome_ = h; }
    if (const char* c = std::getenv("XDG_CONFIG_HOME")) { hadConfig_ = true; oldConfig_ = c; }
    setenv("HOME", path_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", Config().c_str(), 1);
    // A test run through sudo or pkexec still writes into this home as
    // itself, not as the user who started it.
    for (const char* name : {"SUDO_UID", "PKEXEC_UID"})
        if (const char* v = std::getenv(name)) {
            // Saved so the destructor can put them back after the test.
            invokers_.emplace_back(name, v);
            unsetenv(name);
        }
}

TempHome::~TempHome()
{
    if (hadHome_) setenv("HOME", oldHome_.c_str(), 1); else unsetenv("HOME");
    if (hadConfig_) setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
    for (const auto& [name, value] : invokers_)
        setenv(name.c_str(), value.c_str(), 1);
    std::error_code ec;
    // Owner rights are restored first, so remove_all can enter directories a test made unreadable.
    // The error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string TempHome::Read(const std::string& file)
{
    // Binary mode returns the bytes as stored, with no newline translation.
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void TempHome::Write(const std::string& file, const std::string& content)
{
    // Missing parent folders are created first, so a test can write deep paths in one call.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

bool TempHome::Exists(const std::string& file) { return std::filesystem::exists(file); }
