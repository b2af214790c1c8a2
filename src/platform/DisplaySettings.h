#pragma once
// The application-wide display settings that the views and the document read.

namespace velm {

struct DisplaySettings {
    int pointFilter = 3;      // 1 selected only, 2 modified only, 3 all points
    int coordinateFormat = 2; // CoordinateFormat
    int showMesh = 0;
    int showErrors = 0;
    int showUsers = 0;
    int showPlaces = 0;
    int showTracks = 0;
    int showElevation = 0;
    int showPiste = 0;
    int userMarkSize = 0;
    int userMarkColor = 0x00FF0500; // 0x00BBGGRR: red 0, green 5, blue 255
    int autoWeights = 0;
};

// The one instance of the running program; read and written on the user-interface thread.
DisplaySettings &displaySettings();

} // namespace velm
