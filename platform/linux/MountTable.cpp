/*
 * Reads this process's mount table through libmount into Mount records, then decides which mounts
 * can be reached through their paths and which ones mount a whole file system. ReadMountTable
 * fills each record, drops entries without a mount point, and then calls MarkVisible. FileSystems
 * and FindMountAt depend on that step, because both skip mounts that are not visible. FileSystems
 * picks one mount per file system, keyed on device numbers plus root. VolumeLabel asks libblkid to
 * probe the device, falls back to the udev by-label links, and trims what it gets.
 */
#include "platform/linux/MountTable.h"

#include <blkid.h>
#include <libmount.h>

#include <cctype>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <tuple>
#include <unordered_map>

namespace platform::mounts {
namespace {

// Turns a null C string from libmount into an empty string, so every text field is set.
std::string Text(const char* s) { return s ? s : ""; }

// True when `ancestor` is a folder above `path` ("/" is above everything
// but itself).
bool IsAbove(const std::string& ancestor, const std::string& path)
{
    // Example: IsAbove("/mnt", "/mnt/usb") is true. IsAbove("/mnt", "/mntx") is false because the
    // next character must be '/'. IsAbove("/", "/") is false.
    if (ancestor == path)
        return false;
    if (ancestor == "/")
        return !path.empty() && path[0] == '/';
    return path.size() > ancestor.size() && path.compare(0, ancestor.size(), ancestor) == 0 &&
           path[ancestor.size()] == '/';
}

// A btrfs mount shows its subvolume as the root; it is a whole file system
// of its own when it mounts the subvolume itself, not a folder in it.
bool MountsWholeFileSystem(libmnt_fs* fs, const std::string& root, const std::string& type)
{
    // A root of "/" means the whole file system, whatever the type.
    if (root == "/")
        return true;
    if (type != "btrfs")
        return false;
    char* value = nullptr;
    size_t size = 0;
    // libmount hands back the option value without a terminator, together with its size, so it is
    // copied by that size.
    if (mnt_fs_get_option(fs, "subvol", &value, &size) != 0 || !value)
        return false;
    std::string subvol(value, size);
    // A subvol given without a leading slash, such as "home", is compared as "/home" so that it
    // can equal the root mountinfo shows.
    if (subvol.empty() || subvol[0] != '/')
        subvol.insert(0, "/");
    return subvol == root;
}

// Returns -1 for any character that is not a hex digit; callers test for that before using the
// value.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The label as libblkid reads it from the device's superblock.
bool ProbedLabel(const std::string& device, std::string* label)
{
    blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
    if (!probe)
        return false;
    // Only the label and type are asked for. blkid_do_safeprobe returns 0 only when it identifies
    // one file system. Unknown or ambiguous content, or a device this process cannot open, returns
    // false so that the udev fallback runs.
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE);
    bool found = false;
    if (blkid_do_safeprobe(probe) == 0) {
        found = true; // a known file system; no LABEL value means no label
        const char* data = nullptr;
        size_t size = 0;
        if (blkid_probe_lookup_value(probe, "LABEL", &data, &size) == 0 && data)
            *label = std::string(data, strnlen(data, size));
    }
    blkid_free_probe(probe);
    return found;
}

// The label from the name udev gave the device under /dev/disk/by-label.
std::string UdevLabel(const std::string& device)
{
    struct stat src {};
    // Links are matched by the device number they resolve to (st_rdev through stat, which follows
    // symlinks), so only block devices are compared.
    if (stat(device.c_str(), &src) != 0 || !S_ISBLK(src.st_mode))
        return "";
    std::string label;
    if (DIR* d = opendir("/dev/disk/by-label")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            struct stat st {};
            const std::string path = std::string("/dev/disk/by-label/") + e->d_name;
            if (stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == src.st_rdev) {
                // Link names carry escapes such as \x20, so the name is decoded back into the
                // label's bytes: "My\x20Disk" becomes "My Disk".
                label = DecodeEscapes(e->d_name);
                break;
            }
        }
        closedir(d);
    }
    return label;
}

} // namespace

std::string DecodeEscapes(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    // The i + 3 check makes sure all four characters exist, so a trailing "\x4" is kept as it is.
    // Octal escapes need a first digit of 0 to 3, so the value fits in a byte. Example: "\040"
    // gives a space and "a\x20b" gives "a b".
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && HexDigit(s[i + 2]) >= 0 &&
            HexDigit(s[i + 3]) >= 0) {
            out += char(HexDigit(s[i + 2]) * 16 + HexDigit(s[i + 3]));
            i += 3;
        } else if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
                   s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string TrimBlanks(const std::string& text)
{
    size_t b = 0, e = text.size();
    // Control characters, space and DEL count as blanks, while bytes above 127 are kept, so UTF-8
    // text survives. Example: "\t LABEL \n" becomes "LABEL".
    while (b < e && ((unsigned char)text[b] <= ' ' || text[b] == '\x7f'))
        ++b;
    while (e > b && ((unsigned char)text[e - 1] <= ' ' || text[e - 1] == '\x7f'))
        --e;
    return text.substr(b, e - b);
}

std::vector<Mount> ReadMountTable(const std::string& file, std::string* error)
{
    std::vector<Mount> out;
    libmnt_table* table = mnt_new_table();
    if (!table) {
        if (error)
            *error = "out of memory";
        return out;
    }
    // A line the parser cannot read is left out; the others still count.
    mnt_table_set_parser_errcb(table, [](libmnt_table*, const char*, int) { return 1; });
    const int rc = mnt_table_parse_file(table, file.c_str());
    // rc may be a negative errno, so its sign is dropped for strerror. On failure the table is
    // released and an empty list comes back.
    if (rc != 0) {
        if (error)
            *error = file + ": " + std::strerror(rc < 0 ? -rc : rc);
        mnt_unref_table(table);
        return out;
    }
    libmnt_iter* it = mnt_new_iter(MNT_ITER_FORWARD);
    libmnt_fs* fs = nullptr;
    // If the iterator cannot be allocated, the loop never runs and the result is empty with no
    // error set.
    while (it && mnt_table_next_fs(table, it, &fs) == 0) {
        Mount m;
        m.id = mnt_fs_get_id(fs);
        m.parentId = mnt_fs_get_parent_id(fs);
        const dev_t dev = mnt_fs_get_devno(fs);
        m.major = major(dev);
        m.minor = minor(dev);
        m.root = Text(mnt_fs_get_root(fs));
        m.target = Text(mnt_fs_get_target(fs));
        m.fsType = Text(mnt_fs_get_fstype(fs));
        m.source = Text(mnt_fs_get_source(fs));
        // A return of 0 from mnt_fs_get_option means the "ro" option is present.
        m.readOnly = mnt_fs_get_option(fs, "ro", nullptr, nullptr) == 0;
        m.pseudo = mnt_fs_is_pseudofs(fs) != 0;
        m.network = mnt_fs_is_netfs(fs) != 0;
        m.wholeFileSystem = MountsWholeFileSystem(fs, m.root, m.fsType);
        // Because entries are dropped here, a parentId can name a mount that is not in the list.
        // MarkVisible then finds no parent for it.
        if (!m.target.empty())
            out.push_back(std::move(m));
    }
    mnt_free_iter(it);
    mnt_unref_table(table);
    MarkVisible(out);
    return out;
}

std::vector<Mount> ReadMountTable(std::string* error)
{
    // mountinfo carries mount and parent ids, which MarkVisible needs.
    return ReadMountTable("/proc/self/mountinfo", error);
}

void MarkVisible(std::vector<Mount>& table)
{
    // When ids repeat, emplace keeps the first index.
    std::unordered_map<int, size_t> byId;
    for (size_t i = 0; i < table.size(); ++i)
        byId.emplace(table[i].id, i);
    // Another mount on top of it, on the same path.
    auto covered = [&](size_t i) {
        // Example: id 30 at /mnt and id 31 with parent 30 also at /mnt means 30 is covered.
        for (const Mount& o : table)
            if (o.parentId == table[i].id && o.id != table[i].id && o.target == table[i].target)
                return true;
        return false;
    };
    // Its path leads to it: no later mount beside it on its path or on a
    // folder above it, and its parent's path leads to the parent, which is
    // not covered (unless by this mount itself).
    std::vector<int> state(table.size(), 0); // 0 unknown, 1 reachable, 2 not
    // A sibling (same parent) on a folder above hides a mount whatever their order. A sibling on
    // the same path hides it only when that sibling comes later. Example: siblings at /mnt and
    // /mnt/x leave /mnt/x unreachable. Results are memoised in state.
    std::function<bool(size_t)> reachable = [&](size_t i) -> bool {
        if (state[i])
            return state[i] == 1;
        // Marking the mount before recursing stops a parent loop from recursing forever.
        state[i] = 2; // a loop in the table counts as unreachable
        const Mount& m = table[i];
        bool ok = true;
        for (size_t j = 0; j < table.size() && ok; ++j) {
            const Mount& o = table[j];
            if (j != i && o.parentId == m.parentId && o.id != m.id &&
                (IsAbove(o.target, m.target) || (o.target == m.target && j > i)))
                ok = false;
        }
        if (ok) {
            auto parent = byId.find(m.parentId);
            // A mount whose parent is not in the table, such as the root mount, is decided by its
            // siblings alone. The index check guards against a mount that is its own parent.
            if (parent != byId.end() && parent->second != i)
                ok = reachable(parent->second) &&
                     (table[parent->second].target == m.target || !covered(parent->second));
        }
        state[i] = ok ? 1 : 2;
        return ok;
    };
    for (size_t i = 0; i < table.size(); ++i)
        table[i].visible = reachable(i) && !covered(i);
}

std::vector<Mount> FileSystems(const std::vector<Mount>& table)
{
    // A file system is its device and, for btrfs subvolumes, the subvolume.
    using Key = std::tuple<unsigned, unsigned, std::string>;
    // Only a strictly shorter path replaces the stored index, so on a tie the earlier mount stays.
    // Example: the same device at /data and /srv/data gives /data.
    std::map<Key, size_t> best;
    for (size_t i = 0; i < table.size(); ++i) {
        const Mount& m = table[i];
        if (!m.visible || !m.wholeFileSystem)
            continue;
        const Key key{m.major, m.minor, m.root};
        auto [at, added] = best.emplace(key, i);
        if (!added && m.target.size() < table[at->second].target.size())
            at->second = i;
    }
    // The chosen flags keep the output in table order rather than key order.
    std::vector<bool> chosen(table.size());
    for (const auto& kv : best)
        chosen[kv.second] = true;
    std::vector<Mount> out;
    for (size_t i = 0; i < table.size(); ++i)
        if (chosen[i])
            out.push_back(table[i]);
    return out;
}

bool FindMountAt(const std::vector<Mount>& table, const std::string& path, Mount* found)
{
    // The comparison is an exact string match, so path must be written the way targets are.
    for (const Mount& m : table)
        if (m.visible && m.target == path) {
            *found = m;
            return true;
        }
    return false;
}

std::string VolumeLabel(const std::string& device)
{
    // Sources that are not paths, such as "tmpfs" or "server:/share", give an empty label without
    // probing.
    if (device.empty() || device[0] != '/')
        return "";
    std::string label;
    // The udev fallback runs only when the probe identified no file system. A file system that was
    // found but has no label gives an empty label.
    if (!ProbedLabel(device, &label))
        label = UdevLabel(device);
    return TrimBlanks(label);
}

} // namespace platform::mounts
