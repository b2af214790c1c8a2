/*
 * Holds the one DisplaySettings object, created on first call and shared by every caller.
 */
#include "platform/DisplaySettings.h"

namespace velm {

DisplaySettings &displaySettings()
{
    static DisplaySettings settings;
    return settings;
}

} // namespace velm
