#pragma once
// "New place here" as the picture view and the web map both offer it: the refusal when
// the map cannot have places yet, the "Map Place" dialog (or a replacement in tests),
// and the place sent to the service and kept in the document.

#include "model/GeoTypes.h"
#include "overlays/places/Place.h"

#include <functional>

class QWidget;

namespace velm {

class CVelmDoc;
class UserPrompt;

// Lets the user edit a new place before it is added; false when the user cancels.
using PlaceEditor = std::function<bool(Place &)>;

// Makes the main window the target of the document's places worker: each search it
// hands over is merged into the document on the user-interface thread (PlacesArrived);
// its failures are shown through `prompt`.
void connectPlacesWorker(CVelmDoc &doc, UserPrompt &prompt);

// The "Map Place" dialog over `parent`.
bool editPlaceInDialog(Place &place, QWidget *parent);

// Adds a place of the user at a picture position and its geographic position. Refusals
// and the service's failures are shown through `prompt`. True when the place was added.
bool newPlaceHere(CVelmDoc &doc, const PicturePoint &picture, const GeoPoint &geo, UserPrompt &prompt,
                  const PlaceEditor &editor);

} // namespace velm
