/*
 * One Identity for the whole run, created on first use.
 */
#include "platform/Identity.h"

namespace velm {

Identity &currentIdentity()
{
    static Identity identity;
    return identity;
}

} // namespace velm
