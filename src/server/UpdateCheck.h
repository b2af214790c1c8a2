#pragma once
// The program's check for a newer version of itself: the update descriptor on the
// maker's web site ("designer/update.xml"), its local copy, the comparison with the
// running version, the offer to the user and the once-a-day automatic check.

#include "platform/UserPrompt.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace velm {

// The version this program compares with the announced one.
inline constexpr const char *kProgramVersionNumber = "8.4";
// Shown after a version number.
inline constexpr const char *kVersionSuffix = ".us";
// The path of the descriptor below the web site's address.
inline constexpr const char *kUpdateDescriptorPath = "designer/update.xml";
// The local copy of the descriptor in the per-user data folder.
inline constexpr const char *kUpdateDescriptorCopy = "quenlar_update.xml";
// The automatic check runs when the last successful one is more than this many
// milliseconds of the tick count ago.
inline constexpr std::uint32_t kUpdateCheckIntervalMs = 86400000u;

struct UpdateInfo {
    std::string latestVersion;    // "latest-version"
    std::string serverMinVersion; // "server-min-version": kept, nothing depends on it
    std::string userUrl;          // "user-url": the installer to download
    std::string message;          // "message": extra text of the offer
    // "sha256": the installer's SHA-256 as hexadecimal digits. The downloaded file is
    // opened only when its digest matches.
    std::string sha256;
};

// The address of the descriptor: the deployment's web site + "designer/update.xml".
std::string updateDescriptorUrl();

// Reads a descriptor file: the attributes of its "designer" element (missing ones are
// empty). False when the file cannot be read or parsed or has no "designer" element.
bool readUpdateDescriptor(const QString &path, UpdateInfo &info);

// The leading decimal number of a version text, as the C library's atof reads it
// ("8.10" is 8.1; no number reads as 0).
double leadingVersionNumber(const std::string &version);
// Whether `latestVersion` announces a version above the running one.
bool isNewerVersion(const std::string &latestVersion);

// The system's millisecond tick count (time since the computer started, counting
// suspended time), wrapping like a 32-bit counter.
std::uint32_t tickCount();
// Whether more than a day of ticks lies between `last` and `now`, in unsigned 32-bit
// arithmetic: after a restart (or a wrap of the counter) `now` is smaller than `last`
// and the difference is large, so a check is due.
bool updateCheckDue(std::uint32_t now, std::uint32_t last);
// The tick count of the last successful check ("LastUpdatesCheck", default 0).
std::uint32_t lastUpdatesCheck();

// Downloads the descriptor into its local copy and reads it. On success also stores
// "LastUpdatesCheck" = `now` (the current tick count unless given). `stop` lets a
// caller end the download early (the check then fails).
bool checkForUpdate(UpdateInfo &info, const std::function<bool()> &stop = {},
                    std::function<std::uint32_t()> now = {});

// The question of the offer: "New Quenlar Map Designer version 8.5.us is
// available.\n", the message and "\n" when there is one, "Would you like to update now?".
std::string updateOfferText(const UpdateInfo &info);

// Offers a newer version: false (nothing shown) when `latestVersion` is empty or not
// above the running one. Otherwise asks the question; Yes calls `startDownload`.
// Returns true whatever the answer.
bool offerUpdate(const UpdateInfo &info, UserPrompt &prompt,
                 const std::function<void(const UpdateInfo &)> &startDownload);

// The automatic check on a thread of its own: `checkForUpdate` on an UpdateInfo
// that lives as long as this object; when the check succeeds and announces a newer
// version `newer` is called on that thread (it should hand the offer to the
// user-interface thread). Every failure is silent. The destructor stops a download in
// progress and waits for the thread.
class AutomaticUpdateCheck {
public:
    explicit AutomaticUpdateCheck(std::function<void(const UpdateInfo &)> newer);
    ~AutomaticUpdateCheck();
    AutomaticUpdateCheck(const AutomaticUpdateCheck &) = delete;
    AutomaticUpdateCheck &operator=(const AutomaticUpdateCheck &) = delete;

    // Starts the thread when a check is due by `now` and "LastUpdatesCheck".
    // Returns whether it started.
    bool startIfDue(std::uint32_t now);
    // Waits for the thread (tests).
    void join();
    const UpdateInfo &info() const { return m_info; }

private:
    std::function<void(const UpdateInfo &)> m_newer;
    UpdateInfo m_info;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace velm
