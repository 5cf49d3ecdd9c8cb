#pragma once
// Whether this process runs with administrator rights. Outside the NT
// platform family everyone counts as administrator. Raises EOSError when the
// platform cannot tell.
bool IsAdministrator();
