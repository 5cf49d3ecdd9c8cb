#include "platform/linux/LinuxRegistry.h"

#include "platform/Exceptions.h"
#include "platform/RegFile.h"
#include "platform/Files.h"
#include "platform/linux/FileUtil.h"
#include "platform/linux/InvokingUser.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace linux_backend {
namespace {

const char* HiveName(Hive hive)
{
    return hive == Hive::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

// A key of a hive file. The file is read when the key is opened; a change
// writes the whole hive back and only then updates the copy in memory.
class FileKey : public IRegKey {
public:
    FileKey(Hive hive, std::string file, RegFileContents contents, std::string path, bool writable)
        : hive_(hive), file_(std::move(file)), contents_(std::move(contents)),
          path_(std::move(path)), writable_(writable)
    {
    }

    std::optional<RegValue> QueryValue(const std::string& name) override
    {
        if (RegFileKey* k = contents_.Find(path_))
            for (const auto& [n, v] : k->values)
                if (SameTextAscii(n, name))
                    return v;
        return std::nullopt;
    }

    void SetValue(const std::string& name, const RegValue& value) override { SetValues({{name, value}}); }

    // The whole batch goes into one rewrite of the hive file.
    void SetValues(const std::vector<std::pair<std::string, RegValue>>& values) override
    {
        RequireWritable();
        RegFileContents next = contents_;
        RegFileKey* k = Key(next);
        for (const auto& [name, value] : values) {
            bool replaced = false;
            for (auto& [n, v] : k->values)
                if (SameTextAscii(n, name)) {
                    v = value;
                    replaced = true;
                }
            if (!replaced)
                k->values.emplace_back(name, value);
        }
        Store(next);
    }

    bool DeleteValue(const std::string& name) override
    {
        RequireWritable();
        RegFileContents next = contents_;
        RegFileKey* k = next.Find(path_);
        if (!k)
            return false;
        auto before = k->values.size();
        std::erase_if(k->values, [&](const auto& nv) { return SameTextAscii(nv.first, name); });
        if (k->values.size() == before)
            return false;
        Store(next);
        return true;
    }

    std::vector<std::string> ValueNames() override
    {
        std::vector<std::string> names;
        if (RegFileKey* k = contents_.Find(path_))
            for (const auto& nv : k->values)
                names.push_back(nv.first);
        return names;
    }

private:
    void RequireWritable() const
    {
        if (!writable_)
            RaiseLastOSError(kErrorAccessDenied);
    }

    RegFileKey* Key(RegFileContents& c)
    {
        if (RegFileKey* k = c.Find(path_))
            return k;
        c.keys.push_back({path_, {}});
        return &c.keys.back();
    }

    // Replaces the hive file in one atomic write; a file already there keeps
    // its mode and owner, and a link stays a link.
    void Store(RegFileContents& next)
    {
        AsInvokingUser asUser(hive_ == Hive::CurrentUser);
        Key(next);
        // A hive file that is a link (a dotfiles manager's) stays one.
        WriteFileThroughLink(file_, FormatRegFile(next, HiveName(hive_)));
        contents_ = std::move(next);
    }

    Hive hive_;
    std::string file_;
    RegFileContents contents_;
    std::string path_;
    bool writable_;
};

} // namespace

std::string LinuxRegistry::HiveFile(Hive hive)
{
    if (hive == Hive::LocalMachine)
        return "/etc/vantorel/HKEY_LOCAL_MACHINE.reg";
    return ConfigHome() + "/vantorel/HKEY_CURRENT_USER.reg";
}

std::unique_ptr<IRegKey> LinuxRegistry::OpenKey(Hive hive, const std::string& path,
                                                RegAccess access, bool create)
{
    const std::string norm = NormalizeKeyPath(path);
    const bool write = access == RegAccess::ReadWrite;
    if (hive == Hive::LocalMachine && write)
        return nullptr; // the machine hive is read only

    const std::string file = HiveFile(hive);
    AsInvokingUser asUser(hive == Hive::CurrentUser);
    std::string text;
    bool exists;
    try {
        exists = ReadWholeFile(file, &text);
    } catch (const EOSError&) {
        // The user's own hive that cannot be read is an error for the
        // caller to report (it must not be taken for a first run and
        // written over); the machine's is merely not there for this user.
        if (hive == Hive::CurrentUser)
            throw;
        return nullptr;
    }
    RegFileContents contents;
    if (exists)
        contents = ParseRegFile(text, HiveName(hive), file);
    if (!contents.KeyExists(norm) && !create)
        return nullptr;
    // A created key is stored together with its first value.
    return std::make_unique<FileKey>(hive, file, std::move(contents), norm, write);
}

} // namespace linux_backend

IRegistry& DefaultRegistry()
{
    static linux_backend::LinuxRegistry registry;
    return registry;
}

} // namespace platform
