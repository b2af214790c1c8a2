#pragma once
// Who is logged in to the map server in this run.

#include <string>

namespace velm {

struct Identity {
    int userId = 0; // 0: nobody
    std::string email;

    bool loggedIn() const { return userId != 0 && userId != 2; }
};

// The identity of this run; read and written on the user-interface thread.
Identity &currentIdentity();

} // namespace velm
