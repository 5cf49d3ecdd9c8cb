/*
 * Reports administrator rights, counting every non-NT platform as administrator.
 */
#include "app/uAdmin.h"

#include "core/uOSInfo.h"
#include "platform/Administrator.h"

bool IsAdministrator()
{
    if (!TOSInfo::IsNTPlatform())
        return true;
    return platform::Administrator().IsAdministrator();
}
