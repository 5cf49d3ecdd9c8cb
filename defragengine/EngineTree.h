#pragma once
// In-order walk over the engine's item tree (Parent/Smaller/Bigger links),
// and an item's path from its folders' names; shared by the engine library,
// the command-line tool and the tests.

#include "defragengine/JkDefrag.h"

#include <string>

inline EngineItem* EngineTreeSmallest(EngineItem* root)
{
    while (root && root->Smaller)
        root = root->Smaller;
    return root;
}

inline EngineItem* EngineTreeNext(EngineItem* item)
{
    if (!item)
        return nullptr;
    if (item->Bigger)
        return EngineTreeSmallest(item->Bigger);
    while (item->Parent && item->Parent->Bigger == item)
        item = item->Parent;
    return item->Parent;
}

// The item's path as raw bytes: the root's name (the mount point), then
// each folder's name and the item's own, separated by "/".
inline std::string EngineItemPath(const EngineItem* item)
{
    if (!item)
        return std::string();
    if (item->RawPath)
        return item->RawPath;
    const EngineItem* chain[4096];
    size_t depth = 0, bytes = 0;
    std::string far; // the part above a chain deeper than the array
    for (const EngineItem* i = item; i; i = i->Folder) {
        if (depth == sizeof chain / sizeof chain[0]) {
            far = EngineItemPath(i);
            break;
        }
        chain[depth++] = i;
        bytes += (i->RawName ? __builtin_strlen(i->RawName) : 0) + 1;
    }
    std::string path = std::move(far);
    path.reserve(path.size() + bytes);
    while (depth > 0) {
        const EngineItem* i = chain[--depth];
        if (!path.empty() && path.back() != '/')
            path.push_back('/');
        if (i->RawName)
            path += i->RawName;
    }
    return path;
}
