#pragma once
// Codes of the map server's "error" replies. 205 and 308 have a meaning to the client
// (a stale revision; a wrong e-mail or password); the others are the devserver's own
// choice, borrowed from HTTP so that they read naturally in "Server Error %ld (%s)".

namespace devserver::ErrorCode {

inline constexpr int StaleRevision = 205;
inline constexpr int WrongCredentials = 308;
inline constexpr int BadRequest = 400;
inline constexpr int UnknownUser = 401;
inline constexpr int NotOwner = 403;
inline constexpr int MapNotFound = 404;
inline constexpr int PointsLocked = 423;
inline constexpr int ServerFailure = 500;

} // namespace devserver::ErrorCode
