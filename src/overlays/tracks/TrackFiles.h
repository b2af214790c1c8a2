#pragma once
// Loading track files (GPX, KML, KMZ), adding them to a map document, and the
// per-map tracks folder with its settings file.

#include "overlays/tracks/TrackModel.h"

#include <functional>
#include <string>

namespace velm {

class CVelmDoc;
class UserPrompt;

// Fills `file` from the file at `path`: the root element "gpx" or "kml" chooses the
// reader. A KMZ's single entry is read in memory; failures of the archive name the
// archive. Failures are shown through `prompt` (warnings) and give false. Loads may
// run at the same time, on several threads or in several processes.
bool LoadTrackFile(TrackFile &file, const std::string &path, UserPrompt &prompt);

// Loads a track file and adds it to the document's track files: refused when a file
// of the same path (in any case) is there already, or when the user declines a file
// with no track on the picture. Adding turns the display of tracks on and calls
// `viewOptionsChanged` (when given), so that every view shows the new tracks.
bool AddTrackFile(CVelmDoc &doc, const std::string &path, UserPrompt &prompt,
                  const std::function<void()> &viewOptionsChanged = {});

// "<data>/Quenlar Maps/Tracks", created when missing; empty (after the message
// "Cannot locate personal folder") when the data folder cannot be found.
std::string TracksFolder(UserPrompt &prompt);

// Writes "settings.xml" into the map's subfolder of the tracks folder: which tracks
// of the files stored in that subfolder are shown. Nothing for a map without a
// server ID. False when the file cannot be written.
bool SaveTracksSettings(const TrackFileList &files, const std::string &mapId, UserPrompt &prompt);

} // namespace velm
